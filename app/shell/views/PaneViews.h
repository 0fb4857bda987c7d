#pragma once
// The views the panes share: the coloured icon tile, the drawn stick, the hero header, the
// grouped section with its rows, the switch, and a symbol-and-text bullet. Sizes are pixels at
// the design's points.

#include "app/shell/SettingsPane.h"

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <string>
#include <string_view>

namespace vvx::settings {

QColor tintColour(shell::SettingsPane pane);

// The rounded square with the pane's glyph in white on its tint's gradient.
void paintIconTile(QPainter& painter, const QRectF& rect, shell::SettingsPane pane);
class IconTile final : public QWidget {
  public:
    IconTile(shell::SettingsPane pane, int size, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    shell::SettingsPane pane_;
};

// UTF-8 text as a QString.
QString qs(std::string_view text);

// A symbol in one colour, `inset` pixels inside a square of `size`.
class SymbolView final : public QWidget {
  public:
    SymbolView(const char* symbol, int size, const QColor& colour, int inset = 0);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const char* symbol_;
    QColor colour_;
    int inset_;
};

// A 7-pixel status dot.
class StatusDot final : public QWidget {
  public:
    StatusDot();
    void setColour(const QColor& colour);
    const QColor& colour() const { return colour_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor colour_;
};

// The stick's outline, screen and button in the painter's brush colour.
void paintStickGlyph(QPainter& painter, const QRectF& rect, const QColor& colour);

// The tile, the title and the subtitle, centred.
QWidget* paneHero(shell::SettingsPane pane);

// An on/off switch.
class Toggle final : public QAbstractButton {
  public:
    explicit Toggle(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {38, 22}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A white rounded group of rows divided by thin lines, with an optional footer below it.
class Section final : public QWidget {
  public:
    explicit Section(QWidget* parent = nullptr);
    void addRow(QWidget* row);
    // Below the group, outside it.
    void setFooter(QWidget* footer);

  private:
    QFrame* box_;
    QVBoxLayout* rows_;
    QVBoxLayout* outer_;
};

// A row: the title with an optional description under it, and a control at the trailing edge.
QWidget* labelledRow(const QString& title, const QString& description, QWidget* control);
// A switch row; the toggle is returned through `toggle`.
QWidget* switchRow(const QString& title, const QString& description, Toggle** toggle);
// A label in the system font at that pixel size, weight and colour.
QLabel* styledLabel(const QString& content, int pixelSize, QFont::Weight weight,
                    const QColor& colour);
// A link that opens its address through `open`.
QLabel* linkLabel(const QString& title, const std::string& url,
                  const std::function<void(const std::string&)>& open, int pixelSize);
// A line of secondary text for a footer.
QLabel* footnote(const QString& text);
// The symbol in grey in an 18-pixel column, then the wrapping text.
QWidget* bullet(const char* symbol, const QString& text);
// A push button with room around its title.
QPushButton* pushButton(const QString& title);
// A form: the sections stacked from the top of a scrolling page.
QWidget* form(std::initializer_list<QWidget*> parts);

QColor secondaryText();
QColor accent();

} // namespace vvx::settings
