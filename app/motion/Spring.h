#pragma once
// A damped spring from a start value to a target, in closed form: the two ways springs are
// given (response and damping fraction; stiffness, damping and mass), its position and velocity
// at any time, and the time after which it stays within a small distance of the target.

namespace vvx::ui {

class Spring {
  public:
    // Stiffness, damping and mass.
    Spring(double stiffness, double damping, double mass = 1);
    // Period of the undamped oscillation in seconds and the fraction of critical damping.
    static Spring response(double seconds, double dampingFraction);

    double stiffness() const { return k_; }
    double damping() const { return c_; }
    double mass() const { return m_; }
    double dampingRatio() const;

    // Displacement from the target t seconds after release at displacement x0 with velocity v0.
    double displacement(double t, double x0, double v0) const;
    double velocity(double t, double x0, double v0) const;
    // Seconds after which a unit displacement released at rest stays within 0.001 of the target.
    double settlingTime() const { return settle_; }

  private:
    double k_, c_, m_;
    double settle_;
};

} // namespace vvx::ui
