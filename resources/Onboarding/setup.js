// The set-up page: draws the step the user is on from the state the application pushes through
// window.vvxUpdate, and posts the user's choices as {action, ...} objects through vvxPost (set
// up by the application before this script runs). The application owns every piece of state;
// the page only remembers which step it shows. Outside text is only ever set as text.
(function () {
  "use strict";

  var order = ["welcome", "terms", "install", "mic", "systemAudio", "login", "stats", "done"];
  var state = null;
  var step = null;
  // The terms version the page showed when the user clicked Agree: the page moves on only once
  // the application reports that version accepted.
  var agreedVersion = null;
  var echoAsked = false;

  function post(message) {
    if (window.vvxPost) window.vvxPost(message);
  }
  function $(id) {
    return document.getElementById(id);
  }
  function show(id, visible) {
    $(id).hidden = !visible;
  }
  function setText(id, text) {
    $(id).textContent = text == null ? "" : String(text);
  }
  function setDot(id, tone) {
    $(id).className = "dot " + tone;
  }

  // A control the user can reach now: in the step shown, not hidden.
  function reachable(element) {
    return element.closest(".step.current") !== null && element.offsetParent !== null;
  }
  function controls() {
    var all = document.querySelectorAll(
      ".step.current button, .step.current a[href], .step.current input, .step.current [tabindex]");
    return Array.prototype.filter.call(all, reachable);
  }
  // Focus stays where the user can act: when the focused button goes away (Add Microphone
  // turning into Continue), the step's main button takes it.
  function keepFocus(always) {
    var active = document.activeElement;
    if (!always && active && active !== document.body && reachable(active)) return;
    var main = document.querySelector(".step.current button.primary:not([hidden])");
    if (main) main.focus();
  }
  // Busy buttons keep their focus, so they are marked rather than disabled.
  function setBusy(id, busy) {
    $(id).setAttribute("aria-disabled", busy ? "true" : "false");
  }
  function busy(id) {
    return $(id).getAttribute("aria-disabled") === "true";
  }

  function go(name) {
    step = name;
    document.body.dataset.step = name;
    var sections = document.querySelectorAll(".step");
    for (var i = 0; i < sections.length; i++)
      sections[i].classList.toggle("current", sections[i].dataset.step === name);
    render();
    keepFocus(true);
  }

  function next() {
    var i = order.indexOf(step);
    var following = order[Math.min(i + 1, order.length - 1)];
    if (following === "terms" && state && state.termsAccepted) following = "install";
    go(following);
  }

  function renderProgress() {
    var nav = $("progress");
    nav.textContent = "";
    var at = order.indexOf(step);
    for (var i = 0; i < order.length; i++) {
      var dot = document.createElement("span");
      if (i < at) dot.className = "past";
      if (i === at) dot.className = "now";
      nav.appendChild(dot);
    }
  }

  function renderTerms() {
    var terms = state.terms || {};
    setText("terms-title", terms.title);
    setText("terms-effective", terms.effective ? "Effective " + terms.effective : "");
    var body = $("terms-body");
    var shown = body.dataset.version + "\n" + JSON.stringify(terms.body || []);
    var incoming = terms.version + "\n" + JSON.stringify(terms.body || []);
    if (shown !== incoming) {
      body.textContent = "";
      (terms.body || []).forEach(function (paragraph) {
        var p = document.createElement("p");
        p.textContent = String(paragraph);
        body.appendChild(p);
      });
      body.dataset.version = String(terms.version);
      body.scrollTop = 0;
    }
    var link = $("terms-link");
    var url = typeof terms.url === "string" && /^https?:\/\//.test(terms.url) ? terms.url : null;
    show("terms-online", url !== null);
    if (url) link.setAttribute("href", url);
    setBusy("terms-agree", agreedVersion !== null && agreedVersion === terms.version);
    setText("terms-error", state.termsSaveError);
  }

  var driverTexts = {
    missing: ["idle", "Not added yet"],
    installing: ["busy", "Adding the microphone…"],
    installed: ["good", "The Veilvox microphone is ready"],
    update: ["warn", "An update to the Veilvox microphone is ready"],
    failed: ["bad", "The microphone couldn’t be added"],
    cancelled: ["warn", "Adding the microphone was cancelled"]
  };

  function renderInstall() {
    var driver = driverTexts[state.driver] ? state.driver : "missing";
    setDot("driver-dot", driverTexts[driver][0]);
    setText("driver-text", driverTexts[driver][1]);
    setText("driver-error", driver === "failed" ? state.driverError : "");
    setText("driver-note", driver === "installed" && typeof state.driverNote === "string"
                           ? state.driverNote : "");
    var ready = driver === "installed";
    show("install-run", !ready);
    show("install-next", ready);
    setBusy("install-run", driver === "installing");
    setText("install-run", driver === "update" ? "Update Microphone"
                          : driver === "failed" || driver === "cancelled" ? "Try Again"
                          : "Add Microphone");
  }

  function renderMic() {
    var mic = state.mic;
    if (mic === "granted") {
      setDot("mic-dot", "good");
      setText("mic-text", "Veilvox can use your microphone");
    } else if (mic === "denied") {
      setDot("mic-dot", "bad");
      setText("mic-text", "Microphone access is off. Allow it in your sound settings, then check again.");
    } else {
      setDot("mic-dot", "idle");
      setText("mic-text", "Veilvox hasn’t used your microphone yet");
    }
    setText("mic-name", state.realMic ? "Your microphone: " + state.realMic
                                      : "No microphone found. Connect one to continue.");
    show("mic-request", mic !== "granted");
    show("mic-settings", mic === "denied");
    setText("mic-request", mic === "denied" ? "Check Again" : "Allow Microphone");
    show("mic-next", mic === "granted");
  }

  function renderEcho() {
    var system = state.systemAudio;
    var on = echoAsked && !state.skippedEcho;
    if (on && system === "granted") {
      setDot("echo-dot", "good");
      setText("echo-text", "Echo cancellation is on");
    } else if (on && system === "denied") {
      setDot("echo-dot", "bad");
      setText("echo-text", "Veilvox can’t hear what this computer plays. Allow it in your sound settings.");
    } else if (state.skippedEcho) {
      setDot("echo-dot", "idle");
      setText("echo-text", "Echo cancellation is off");
    } else {
      setDot("echo-dot", "idle");
      setText("echo-text", "Recommended for calls on " +
              (state.device === "laptop" ? "this laptop’s speakers" : "speakers"));
    }
    show("echo-settings", on && system === "denied");
  }

  function render() {
    if (!state || !step) return;
    renderProgress();
    if (step === "terms") renderTerms();
    if (step === "install") renderInstall();
    if (step === "mic") renderMic();
    if (step === "systemAudio") renderEcho();
    if (step === "login") $("login-switch").checked = !!state.launchAtLogin;
    keepFocus(false);
  }

  function firstStep(s) {
    if (!s.setupDone) return "welcome";
    if (!s.termsAccepted) return "terms";
    if (s.driver !== "installed") return "install";
    if (s.mic !== "granted") return "mic";
    return "done";
  }

  window.vvxUpdate = function (incoming) {
    if (!incoming || typeof incoming !== "object") return;
    state = incoming;
    if (typeof state.start === "string" && order.indexOf(state.start) >= 0) {
      agreedVersion = null;
      go(state.start);
      return;
    }
    // The opening's first state can arrive before this script ran; the full state that "ready"
    // brings then has no start, and the page starts where the same rule would.
    if (step === null) {
      go(firstStep(state));
      return;
    }
    if (step === "terms" && agreedVersion !== null) {
      if (state.termsAccepted && state.terms && state.terms.version === agreedVersion) {
        agreedVersion = null;
        next();
        return;
      }
      // The application refused what the page showed (newer terms arrived): show those.
      if (!state.termsAccepted) agreedVersion = null;
    }
    if (step === "systemAudio" && echoAsked && !state.skippedEcho && state.systemAudio === "granted") {
      next();
      return;
    }
    render();
  };

  function on(id, handler) {
    $(id).addEventListener("click", handler);
  }

  on("welcome-next", next);
  on("terms-agree", function () {
    if (!state || !state.terms || busy("terms-agree")) return;
    if (state.termsAccepted) {
      next();
      return;
    }
    agreedVersion = state.terms.version;
    post({ action: "acceptTerms", version: state.terms.version });
    render();
  });
  on("terms-decline", function () { post({ action: "declineTerms" }); });
  on("install-run", function () {
    if (!busy("install-run")) post({ action: "install" });
  });
  on("install-next", next);
  on("mic-request", function () { post({ action: "requestMic" }); });
  on("mic-settings", function () { post({ action: "openSettings", pane: "microphone" }); });
  on("mic-next", next);
  on("echo-use", function () {
    echoAsked = true;
    post({ action: "requestSystemAudio" });
    // Already allowed: no new state will come to say so.
    if (state && state.systemAudio === "granted") next();
    else render();
  });
  on("echo-skip", function () {
    echoAsked = false;
    post({ action: "skipSystemAudio" });
    next();
  });
  on("echo-settings", function () { post({ action: "openSettings", pane: "systemAudio" }); });
  on("login-switch", function () {
    post({ action: "setLaunchAtLogin", on: $("login-switch").checked });
  });
  on("login-next", next);
  on("stats-yes", function () {
    post({ action: "setShareStats", on: true });
    next();
  });
  on("stats-no", function () {
    post({ action: "setShareStats", on: false });
    next();
  });
  on("done-finish", function () { post({ action: "finish" }); });
  document.addEventListener("contextmenu", function (e) { e.preventDefault(); });
  document.addEventListener("keydown", function (e) {
    if (e.key === "Escape") post({ action: "close" });
    // Tab goes round the step's controls: past the last it comes back to the first, never to
    // the page itself, which shows no focus.
    if (e.key === "Tab" && !e.altKey && !e.ctrlKey && !e.metaKey) {
      var list = controls();
      if (list.length === 0) return;
      var at = list.indexOf(document.activeElement);
      var to = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1)
                          : (at < 0 || at === list.length - 1 ? 0 : at + 1);
      e.preventDefault();
      list[to].focus();
    }
  });

  // The application hands its own icon over before this script runs.
  var icon = window.vvxAppIcon;
  if (typeof icon === "string" && icon.indexOf("data:image/png;base64,") === 0) $("app-icon").src = icon;
  else $("app-icon").hidden = true;

  post({ action: "ready" });
})();
