// Draws the suite's pictures into one or more Images folders:
//   tovrel-artwork <Images folder>...   writes every picture (design size and its twin)
//   tovrel-artwork --list               prints every file name it would write
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QTextStream>
#include <cstdio>

#include "Recipes.h"

namespace {

QImage render(const artwork::Picture& pic, int scale) {
    QImage img(pic.size * scale, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(scale, scale);
    pic.draw(p, QSizeF(pic.size));
    p.end();
    return img;
}

// File names and scales of one row: the design-size file and its double-size twin.
std::vector<std::pair<QString, int>> files(const artwork::Picture& pic) {
    if (pic.twinOnly) return {{pic.name + pic.ext, 2}};
    std::vector<std::pair<QString, int>> out{{pic.name + pic.ext, 1}};
    if (!pic.twin.isEmpty()) out.push_back({pic.name + pic.twin + ".png", 2});
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: tovrel-artwork <Images folder>... | --list\n");
        return 2;
    }
    const auto pictures = artwork::catalogue();
    if (args.first() == QLatin1String("--list")) {
        QTextStream out(stdout);
        for (const auto& pic : pictures)
            for (const auto& [name, scale] : files(pic)) out << name << '\n';
        return 0;
    }
    for (const QString& folder : args) {
        for (const auto& pic : pictures) {
            for (const auto& [name, scale] : files(pic)) {
                const QString path = QDir(folder).filePath(name);
                QDir().mkpath(QFileInfo(path).path());
                if (!render(pic, scale).save(path, "PNG")) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                    return 1;
                }
            }
        }
    }
    return 0;
}
