/*
 * Builds a list of rows, each a run of figure cells with a kind, per-cell strengths and times, and
 * a gap. It then sizes one image to hold every row and paints each cell with the shared figure
 * painters. Rows stack downwards with fixed gaps, and each row is centred within the widest one.
 */
#include "app/voicecheck/views/IconSheet.h"

#include "app/voicecheck/views/FigurePaint.h"

#include <QImage>

#include <vector>

namespace vvx::voicecheck::views {

void writeIconSheet(const QString& path) {
    struct Row {
        enum class Kind { bot, human } kind;
        std::vector<std::pair<double, double>> strengths; // bot: strength; human: (human, ai)
        std::vector<double> times;
        double spacing;
    };
    std::vector<Row> rows;
    // Three bot rows, one per time, each stepping the strength from 0 to 1 across five cells.
    for (const double t : {0.05, 0.31, 0.62})
        rows.push_back({Row::Kind::bot,
                        {{0, 0}, {0.3, 0}, {0.55, 0}, {0.8, 0}, {1.0, 0}},
                        {t, t, t, t, t},
                        18});
    // The bot's idle motion at full strength over ten moments, packed 8 apart.
    rows.push_back({Row::Kind::bot,
                    std::vector<std::pair<double, double>>(10, {1.0, 0}),
                    {0.4, 1.4, 3.6, 4.6, 5.6, 7.05, 7.4, 8.6, 11.0, 12.2},
                    8});
    const struct {
        double human, ai, offset;
    } poses[] = {{0, 0, 0},    {0.4, 0, 0}, {0.5, 0, 0}, {0.6, 0, 0}, {1.0, 0, 0}, {1.0, 0, 4.2},
                 {1.0, 0, 12}, {0, 0.4, 0}, {0, 0.5, 0}, {0, 0.6, 0}, {0, 1.0, 0}};
    // Each pose gives a row of seven cells with fixed strengths and times running on from its
    // offset.
    for (const auto& pose : poses) {
        Row row{Row::Kind::human, {}, {}, 18};
        for (const double t : {0.0, 0.11, 0.22, 0.33, 0.6, 1.9, 3.3}) {
            row.strengths.push_back({pose.human, pose.ai});
            row.times.push_back(pose.offset + t);
        }
        rows.push_back(std::move(row));
    }

    constexpr double kPad = 16, kRowGap = 10, kWidth = 88;
    const auto cellHeight = [](const Row& r) { return r.kind == Row::Kind::bot ? 88.0 : 96.0; };
    const auto rowWidth = [&](const Row& r) {
        const auto n = static_cast<double>(r.times.size());
        return n * kWidth + (n - 1) * r.spacing;
    };
    double width = 0, height = 0;
    for (const auto& r : rows) {
        width = std::max(width, rowWidth(r));
        height += cellHeight(r);
    }
    // Fifteen rows give fourteen gaps. The widest row is the idle one, at 10 × 88 + 9 × 8 = 952,
    // so the width is 984. The height is 4 × 88 + 11 × 96 + 14 × 10 = 1548, plus padding 1580,
    // which makes the image 1968 × 3160 pixels.
    height += kRowGap * static_cast<double>(rows.size() - 1);
    width += 2 * kPad;
    height += 2 * kPad;

    QImage sheet(static_cast<int>(width * 2), static_cast<int>(height * 2),
                 QImage::Format_ARGB32_Premultiplied);
    // A null image means it could not be allocated, and then nothing is written.
    if (sheet.isNull()) return;
    sheet.setDevicePixelRatio(2);
    sheet.fill(QColor::fromRgbF(0.12f, 0.12f, 0.12f));
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    double y = kPad;
    for (const auto& r : rows) {
        // Narrower rows are centred in the padded width.
        double x = kPad + (width - 2 * kPad - rowWidth(r)) / 2;
        const double h = cellHeight(r);
        for (std::size_t i = 0; i < r.times.size(); ++i) {
            p.save();
            p.translate(x, y);
            if (r.kind == Row::Kind::bot) {
                const auto scene = BotIcon::scene(kWidth, h, r.strengths[i].first, r.times[i]);
                paintBot(p, scene, 1, scene.sparkGlow);
            } else {
                paintHuman(p,
                           HumanIcon::scene(kWidth, h, r.strengths[i].first, r.strengths[i].second,
                                            r.times[i]),
                           1);
            }
            p.restore();
            x += kWidth + r.spacing;
        }
        y += h + kRowGap;
    }
    // The painter is ended before saving, so all painting is finished in the image.
    p.end();
    sheet.save(path, "PNG");
}

} // namespace vvx::voicecheck::views
