/*
 * Entry point. It builds the main window, runs its startup sequence, shows the splash dialog
 * modally, then shows the window and runs the event loop. A std::exception that escapes any of
 * these is printed with the program name and gives exit code 1.
 */
#include <QApplication>
#include <exception>
#include <iostream>

#include "desktop/main_window.h"
#include "desktop/message_boxes.h"
#include "desktop/splash_form.h"
#include "platform/machine_addresses.h"
#include "platform/program_directory.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(corvane::kApplicationTitle));
  try {
    corvane::TForm2 window({corvane::ProgramDirectory(), &corvane::MachineAddresses});
    window.RunStartupSequence();
    corvane::TForm13 splash;
    splash.exec();
    window.show();
    return QApplication::exec();
  } catch (const std::exception& error) {
    std::cerr << "CorvaneServerDesktop: " << error.what() << '\n';
    return 1;
  }
}
