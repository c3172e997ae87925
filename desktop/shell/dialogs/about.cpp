/*
 * Builds a fixed-size window that shows product, system and memory details above a scrolling
 * credits picture. The constructor creates the widgets, places them and fills their texts, but
 * leaves fonts, centring and the credits to ApplyFonts, which runs when the window is shown,
 * changes screen or is clicked. SetCredits therefore just stores its text before the first show
 * and draws at once after it. keyPressEvent watches for a two-key sequence that reveals a hidden
 * button, whose error is caught, reported and shown in its click handler.
 */
#include "desktop/shell/dialogs/about.h"

#include "desktop/client/glyphwarden/sysinfomemory.h"
#include "desktop/shell/glyphwarden/version.h"
#include "desktop/shell/utils/weblinks.h"
#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/format.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSysInfo>
#include <QWindow>

#include <climits>
#include <cmath>

namespace qv::dialogs {

namespace {

constexpr int kAboutMargin = 24;
constexpr int kAboutBottomHeight = 48;
constexpr int kAboutButtonWidth = 75;
constexpr int kAboutButtonHeight = 25;
constexpr const char* kDomainName = "www.quorvane.com";
constexpr const char* kCopyright = "Copyright \u00a9 Quorvane. All rights reserved.";

// The form font's pixel height.
int AboutFontHeight(const QWidget& aWidget) {
  const QFont& font = aWidget.font();
  // A QFont holds its size in pixels or in points and answers -1 for the other, so points are
  // converted here: 9 points at 96 dpi are 9 * 96 / 72 = 12 pixels.
  if (font.pixelSize() > 0)
    return font.pixelSize();
  return static_cast<int>(std::lround(font.pointSizeF() * aWidget.logicalDpiY() / 72.0));
}

// The form font's size in points.
double AboutFontPoints(const QWidget& aWidget) {
  const QFont& font = aWidget.font();
  // The reverse of AboutFontHeight for a font set in pixels: 12 pixels at 96 dpi are 12 * 72 / 96
  // = 9 points.
  if (font.pointSizeF() > 0)
    return font.pointSizeF();
  return font.pixelSize() * 72.0 / aWidget.logicalDpiY();
}

// The style's grey text: halfway from the panel's text to its background,
// readable in light and dark palettes alike.
QColor AboutGreyText(const QPalette& aPalette) {
  const QColor text = aPalette.color(QPalette::WindowText), back = aPalette.color(QPalette::Window);
  // Integer weights of 55 to 45, truncated: black on white gives 255 * 45 / 100 = 114, white on
  // black 255 * 55 / 100 = 140.
  const auto mix = [](int aText, int aBack) { return (aText * 55 + aBack * 45) / 100; };
  return QColor(mix(text.red(), back.red()), mix(text.green(), back.green()), mix(text.blue(), back.blue()));
}

// Plain text keeps a value with markup characters from being read as rich text. The web address
// label needs a link and is therefore built by hand in the constructor.
QLabel* NewAboutLabel(QWidget* aParent, const char* aName, const QString& aText = {}) {
  auto* label = new QLabel(aText, aParent);
  label->setObjectName(aName);
  label->setTextFormat(Qt::PlainText);
  return label;
}

} // namespace

TAbstractAboutDialog::TAbstractAboutDialog(QWidget* aOwner)
    : TQVBaseForm(aOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("AboutDialog");
  setFixedSize(kClientWidth, kClientHeight);

  pnlMain = new QWidget(this);
  pnlMain->setObjectName("pnlMain");
  pnlMain->setAutoFillBackground(true);
  QPalette white = pnlMain->palette();
  white.setColor(QPalette::Window, Qt::white);
  // The text is set to black along with the white background, because a dark palette's light text
  // would be unreadable on it. The labels inherit both from the panel.
  white.setColor(QPalette::WindowText, Qt::black);
  pnlMain->setPalette(white);
  pnlMain->setGeometry(0, 0, kClientWidth, kClientHeight - kAboutBottomHeight);

  imgHeader = new QLabel(pnlMain);
  imgHeader->setObjectName("imgHeader");
  imgHeader->setScaledContents(true);
  imgHeader->setGeometry(0, 0, kClientWidth, kHeaderHeight);

  lblAppName = NewAboutLabel(pnlMain, "lblAppName");
  lblVersion = NewAboutLabel(pnlMain, "lblVersion");
  lblCopyright = NewAboutLabel(pnlMain, "lblCopyright");
  llblDomainName = new QLabel(pnlMain);
  llblDomainName->setObjectName("llblDomainName");
  llblDomainName->setTextFormat(Qt::RichText);
  llblDomainName->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // With this off the label emits linkActivated rather than opening the address itself, so the
  // click goes through OpenWebLink.
  llblDomainName->setOpenExternalLinks(false);
  connect(llblDomainName, &QLabel::linkActivated, this,
          [this] { utils::OpenWebLink(this, utils::wlHome, false); });
  lblWinVersion = NewAboutLabel(pnlMain, "lblWinVersion");
  lblMemoryCaption = NewAboutLabel(pnlMain, "lblMemoryCaption", "Physical memory available to Windows:");
  lblMemory = NewAboutLabel(pnlMain, "lblMemory");
  lblMemory->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  pnlCredits = new QFrame(pnlMain);
  pnlCredits->setObjectName("pnlCredits");
  pnlCredits->setFrameShape(QFrame::StyledPanel);
  pnlCredits->setFrameShadow(QFrame::Sunken);
  pnlCredits->setAutoFillBackground(true);
  QPalette face = pnlCredits->palette();
  // The frame inherits the white background of pnlMain, so its face colour is taken from the
  // application's palette. DrawCredits fills its picture with the same colour, which leaves no
  // visible edge.
  face.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
  pnlCredits->setPalette(face);
  sbCredits = new QScrollArea(pnlCredits);
  sbCredits->setObjectName("sbCredits");
  sbCredits->setFrameShape(QFrame::NoFrame);
  sbCredits->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sbCredits->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Created without a parent because setWidget hands it to the scroll area, which then owns it.
  imgCredits = new QLabel;
  imgCredits->setObjectName("imgCredits");
  imgCredits->setScaledContents(true);
  sbCredits->setWidget(imgCredits);
  sbCredits->viewport()->setAutoFillBackground(false);

  sbCrash = new QPushButton("Crash", pnlMain);
  sbCrash->setObjectName("sbCrash");
  sbCrash->setFlat(true);
  // Without a focus policy the button does not take the keyboard focus from Close when it is
  // clicked.
  sbCrash->setFocusPolicy(Qt::NoFocus);
  sbCrash->hide();
  connect(sbCrash, &QPushButton::clicked, this, [this] {
    // Qt does not carry exceptions through its event loop, so the error has to end inside this
    // handler.
    try {
      Crash();
    } catch (const std::exception& e) {
      TExceptionHandler::HandleApplicationException(e);
      QMessageBox::critical(this, QApplication::applicationName(), QString::fromUtf8(e.what()));
    }
  });

  btnClose = new QPushButton("Close", this);
  btnClose->setObjectName("btnClose");
  btnClose->setDefault(true);
  btnClose->setAutoDefault(true);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);

  // Where each label stands; CentreLabels sets the centred ones' columns.
  const int width = kClientWidth - 2 * kAboutMargin;
  lblAppName->setGeometry(kAboutMargin, kHeaderHeight + 12, width, 28);
  lblVersion->setGeometry(kAboutMargin, kHeaderHeight + 44, width, 20);
  lblCopyright->setGeometry(kAboutMargin, kHeaderHeight + 66, width, 20);
  llblDomainName->setGeometry(kAboutMargin, kHeaderHeight + 88, width, 20);
  lblWinVersion->setGeometry(kAboutMargin, kHeaderHeight + 122, width, 18);
  lblMemoryCaption->setGeometry(kAboutMargin, kHeaderHeight + 142, width * 2 / 3, 18);
  lblMemory->setGeometry(kAboutMargin + width / 2, kHeaderHeight + 142, width - width / 2, 18);
  const int creditsTop = kHeaderHeight + 170;
  // Takes what the fixed rows leave: creditsTop is 64 + 170 = 234, so the height is 468 - 48 - 234
  // - 12 = 174.
  pnlCredits->setGeometry(kAboutMargin, creditsTop, width, kClientHeight - kAboutBottomHeight - creditsTop - 12);
  sbCredits->setGeometry(pnlCredits->contentsRect());
  sbCrash->setGeometry(kClientWidth - kAboutMargin - kAboutButtonWidth, kHeaderHeight + 12, kAboutButtonWidth,
                       kAboutButtonHeight);
  btnClose->setGeometry((kClientWidth - kAboutButtonWidth) / 2,
                        kClientHeight - kAboutBottomHeight + (kAboutBottomHeight - kAboutButtonHeight) / 2,
                        kAboutButtonWidth, kAboutButtonHeight);

  // Creation: the memory, the system and the texts.
  try {
    // A failure to read the memory is logged and leaves lblMemory empty; the rest of the window is
    // still filled.
    const desktop::TSysInfoMemory memory;
    lblMemory->setText(QString::fromStdString(FormatByteSizeText(memory.Physical().Total)));
  } catch (const std::exception& e) {
    LogError("Memory figures: %s", {std::string(e.what())});
  }
  lblWinVersion->setText(QString::fromStdString(OperatingSystemText()));
  setWindowTitle(QString("About ") + glyphwarden::kAppName);
  lblCopyright->setText(QString::fromUtf8(kCopyright));
  llblDomainName->setText(QString("<a href=\"%1\">%2</a>")
                              .arg(QString::fromStdString(utils::WebLinkTarget(utils::wlHome, false)), kDomainName));
  lblVersion->setText(QString::fromStdString(VersionText()));
  lblAppName->setText(glyphwarden::kAppName);
  btnClose->setFocus();
}

TAbstractAboutDialog::~TAbstractAboutDialog() = default;

int TAbstractAboutDialog::ShowModalEx(std::unique_ptr<TAbstractAboutDialog> aDialog, const std::string& aCredits) {
  // The credits are stored before exec so that the first show already draws them. The dialog is
  // destroyed with aDialog after exec has returned.
  aDialog->SetCredits(aCredits);
  return aDialog->exec();
}

void TAbstractAboutDialog::SetCredits(const std::string& aCredits) {
  fCredits = aCredits;
  if (fShown)
    DrawCredits();
}

std::string TAbstractAboutDialog::VersionText() {
  const int bits = static_cast<int>(sizeof(void*) * 8);
  return SafeFormat("Version %d.%d.%d.%d (%s)", {glyphwarden::kVersion[0], glyphwarden::kVersion[1],
                                                 glyphwarden::kVersion[2], glyphwarden::kVersion[3],
                                                 std::to_string(bits) + "-bit"});
}

std::string TAbstractAboutDialog::OperatingSystemText() {
  const int bits = QSysInfo::WordSize;
  return (QSysInfo::prettyProductName() + " (Version " + QSysInfo::kernelVersion() + ", " + QString::number(bits) +
          "-bit Edition)")
      .toStdString();
}

void TAbstractAboutDialog::ApplyFonts() {
  const int height = AboutFontHeight(*this);
  QFont name = font();
  name.setPixelSize(static_cast<int>(std::lround(height * 1.5)));
  name.setBold(true);
  lblAppName->setFont(name);
  QFont larger = font();
  larger.setPixelSize(static_cast<int>(std::lround(height * 1.2)));
  lblVersion->setFont(larger);
  lblCopyright->setFont(larger);
  CentreLabels();
  DrawCredits();
}

void TAbstractAboutDialog::CentreLabels() {
  const int width = kClientWidth;
  btnClose->move((width - btnClose->width()) / 2, btnClose->y());
  // A text 200 wide starts at (556 - 200) / 2 = 178. Heights can grow here but not shrink, and y
  // stays as the constructor set it.
  for (QLabel* label : {lblAppName, lblVersion, lblCopyright, llblDomainName}) {
    const QSize wanted = label->sizeHint();
    label->setGeometry((width - wanted.width()) / 2, label->y(), wanted.width(),
                       std::max(label->height(), wanted.height()));
  }
}

void TAbstractAboutDialog::DrawCredits() {
  const int width = sbCredits->viewport()->width() > 0 ? sbCredits->viewport()->width() : sbCredits->width();
  QFont font("Arial");
  font.setPointSize(std::max(1, static_cast<int>(std::lround(AboutFontPoints(*this) * 0.8))));
  // Drawn without font smoothing, as the credits always were.
  font.setStyleStrategy(QFont::NoAntialias);
  const QString text = QString::fromStdString(fCredits);
  const QFontMetrics metrics(font, imgCredits);
  // Lines break only where the text breaks them.
  const QRect measured =
      metrics.boundingRect(QRect(0, 0, width, INT_MAX / 2), Qt::AlignLeft | Qt::TextExpandTabs, text);
  // One row is the least, because a QImage of height 0 is null and cannot be painted on.
  const int height = std::max(1, measured.height());
  QImage picture(width, height, QImage::Format_RGB32);
  picture.fill(pnlCredits->palette().color(QPalette::Window));
  {
    // The painter must end before the picture is converted, hence the block.
    QPainter painter(&picture);
    painter.setFont(font);
    painter.setPen(AboutGreyText(pnlCredits->palette()));
    painter.drawText(QRect(0, 0, width, height), Qt::AlignLeft | Qt::TextExpandTabs, text);
  }
  imgCredits->setPixmap(QPixmap::fromImage(picture));
  imgCredits->resize(width, height);
}

void TAbstractAboutDialog::Crash() { RaiseError("We hope you enjoyed clicking this crash button"); }

void TAbstractAboutDialog::keyPressEvent(QKeyEvent* aEvent) {
  // The second key counts only directly after the first: 4, 4, 2 shows the button, while 4, 5, 2
  // does not, since the 5 puts the count back to 0.
  if (aEvent->key() == kCrashKeys[1] && fCrashCount == 1) {
    fCrashCount = 0;
    sbCrash->show();
  } else {
    fCrashCount = aEvent->key() == kCrashKeys[0] ? 1 : 0;
  }
  TQVBaseForm::keyPressEvent(aEvent);
}

void TAbstractAboutDialog::mousePressEvent(QMouseEvent* aEvent) {
  ApplyFonts();
  TQVBaseForm::mousePressEvent(aEvent);
}

void TAbstractAboutDialog::showEvent(QShowEvent* aEvent) {
  if (!fShown) {
    fShown = true;
    CenterOnScreen();
    // The constructor has no native window handle to connect to yet, so this waits for the first
    // show. Another screen may have another density, which changes the pixel sizes.
    if (QWindow* handle = windowHandle())
      connect(handle, &QWindow::screenChanged, this, [this] { ApplyFonts(); });
  }
  ApplyFonts();
  TQVBaseForm::showEvent(aEvent);
}

} // namespace qv::dialogs
