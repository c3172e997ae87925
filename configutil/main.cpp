// Millwright: the suite's configuration utility for administrators.
#include "configutil/datamodule/shared.h"
#include "configutil/forms/main.h"
#include "configutil/lmxcpl/mutex.h"
#include "foundation/utils/initializer.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>

#include <cstdio>

namespace {

// What the window shows is also written to standard output, one line per
// change, for an administrator who started it from a terminal.
void Print(const std::string& aLine) {
  std::fprintf(stdout, "%s\n", aLine.c_str());
  std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
  using namespace qv;
  TUnitInitializer::Initialize();
  int result = 0;
  {
    QApplication app(argc, argv);
    if (lmxcpl::TAppMutex::CallerAquired()) {
      QApplication::setApplicationName("Quorvane Lmx Service Configuration Utility");
      forms::TMainForm form;
      // The file work of the folder and backup tabs reports through it.
      datamodule::TSharedModule shared(&form);
      form.OnStatusText = [](const std::string& aGroup, const std::string& aText) { Print(aGroup + ": " + aText); };
      // The state the first refresh found.
      Print("Lettermill: " + form.lblSvcStatus->text().toStdString());
      Print("Glyphwarden: " + form.lblGlyphwardenStatus->text().toStdString());
      Print("Relaydesk: " + form.lblRelaydeskStatus->text().toStdString());
      form.OnMessage = [&form](const std::string& aText, forms::TMainForm::TMessageKind aKind) {
        Print("Message: " + aText);
        const QString title = QApplication::applicationName(), text = QString::fromStdString(aText);
        switch (aKind) {
        case forms::TMainForm::TMessageKind::Error: QMessageBox::critical(&form, title, text); break;
        case forms::TMainForm::TMessageKind::Warning: QMessageBox::warning(&form, title, text); break;
        case forms::TMainForm::TMessageKind::Information: QMessageBox::information(&form, title, text); break;
        }
      };
      form.show();
      result = QApplication::exec();
    } else {
      const char* text = "Another instance of the Lmx Service Configuration Utility is already running.";
      Print(std::string("Message: ") + text);
      QMessageBox::critical(nullptr, QStringLiteral("Error"), QString::fromUtf8(text));
    }
    if (lmxcpl::TAppMutex::HasInstance())
      lmxcpl::TAppMutex::FreeInstance();
  }
  TUnitInitializer::Finalize();
  return result;
}
