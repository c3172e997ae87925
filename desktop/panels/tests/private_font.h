#pragma once
// A font file added to the test's process under a family name of its own,
// as the desktop's font cache adds the fonts it shows; removed at the end.
#include "desktop/client/utils/simpletruetypefont.h"

#include <QByteArray>
#include <QFile>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qv::desktop::testing {

class TPrivateFont {
public:
  TPrivateFont(const std::filesystem::path& aFile, const std::u16string& aName) {
    QFile file(QString::fromStdString(aFile.string()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string bytes = file.readAll().toStdString();
    TSimpleTrueTypeFontRenamer renamer(bytes);
    renamer.SetFontName(aName);
    QByteArray data(static_cast<qsizetype>(renamer.Size()), Qt::Uninitialized);
    renamer.WriteTo(data.data());
    fId = QFontDatabase::addApplicationFontFromData(data);
    EXPECT_GE(fId, 0);
    EXPECT_EQ(QFontDatabase::applicationFontFamilies(fId), QStringList{QString::fromStdU16String(aName)});
  }
  ~TPrivateFont() { QFontDatabase::removeApplicationFont(fId); }
  TPrivateFont(const TPrivateFont&) = delete;
  TPrivateFont& operator=(const TPrivateFont&) = delete;

private:
  int fId = -1;
};

} // namespace qv::desktop::testing
