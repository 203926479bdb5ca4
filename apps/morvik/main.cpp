// morvik: the desktop program.
#include <QApplication>

#include "ui/MainWindow.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Morvik");
    morvik::ui::MainWindow window;
    const QStringList args = QApplication::arguments();
    // The first command-line argument after the program's own name, when one is given, is loaded
    // as a work bench file before the window appears.
    if (args.size() > 1) window.LoadWorkBenchFile(args.at(1));
    window.show();
    return QApplication::exec();
}
