#!/usr/bin/env bash
# Renders the window and toolbar icons (icons/*.svg) as the PNG files the
# program loads (icons/png/<name>-<size>.png). Drawn from SVG at start, they
# would bring Qt's SVG engine in before the first paint. Run after changing
# an icon; the PNGs are committed, so a build needs neither this script nor
# Qt's SVG module. Needs qt6-base-dev and libqt6svg6 (the SVG icon engine).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/render.cpp" <<'EOF'
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    for (int i = 2; i < args.size(); ++i) {
        const QIcon icon(args[i]);
        const QString base = args[1] + QLatin1Char('/') + QFileInfo(args[i]).completeBaseName();
        for (int size : {16, 32, 48, 64})
            if (!icon.pixmap(QSize(size, size)).save(base + QStringLiteral("-%1.png").arg(size), "PNG")) {
                std::fprintf(stderr, "cannot render %s at %d\n", qPrintable(args[i]), size);
                return 1;
            }
    }
    return 0;
}
EOF
c++ -std=c++17 -fPIC "$tmp/render.cpp" -o "$tmp/render" $(pkg-config --cflags --libs Qt6Gui)
mkdir -p icons/png
QT_QPA_PLATFORM=offscreen "$tmp/render" icons/png icons/*.svg
