// Message boxes: WinMessageBox as a modal QMessageBox (in tests, or the hook's answer).
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QScreen>

#include "platform/pm/internal.h"

using namespace pm;

ULONG WinMessageBox(HWND, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                    ULONG flStyle) {
#ifdef KORVEL_PM_HOOKS
  if (g_mbHook) {
    ULONG r = g_mbHook(hwndOwner, pszText, pszCaption, idWindow, flStyle);
    if (r) return r;
  }
#endif
  (void)idWindow;  // names the box for help, which this layer does not offer
  if (!Alive()) return MBID_ERROR;
  Wnd* owner = Find(hwndOwner);
  QWidget* ownerTop = owner && owner->widget ? owner->widget->window() : nullptr;
  QMessageBox box(ownerTop);
  box.setTextFormat(Qt::PlainText);
  box.setText(ToDisplay(pszText, true));
  box.setWindowTitle(ToDisplay(pszCaption, false));
  ULONG icon = flStyle & 0xF0;
  box.setIcon(icon == MB_INFORMATION       ? QMessageBox::Information
              : icon == MB_ICONEXCLAMATION ? QMessageBox::Warning
                                           : QMessageBox::NoIcon);
  switch (flStyle & 0x0F) {
    case MB_YESNO:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::Yes);
      break;
    case MB_OKCANCEL:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Ok);
      break;
    default:
      box.setStandardButtons(QMessageBox::Ok);
      box.setDefaultButton(QMessageBox::Ok);
      break;
  }
  // Every dialog of the program runs modally, so its box blocks the whole program. A click
  // on a blocked window hands the focus to the modal window that blocks it: for a box
  // modal to its owner alone, under an owner that is modal itself, that is the owner, and
  // the box would take no key until it is clicked.
  box.setWindowModality(Qt::ApplicationModal);
  // Wide enough for its title (a file name, say) next to the window manager's buttons.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    QFont f = box.font();
    f.setBold(true);
    int want = QFontMetrics(f).horizontalAdvance(box.windowTitle()) + 120;
    if (QScreen* scr = QGuiApplication::primaryScreen())
      want = std::min(want, scr->availableGeometry().width() * 9 / 10);
    grid->addItem(new QSpacerItem(want, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  LoopEnter();
  box.exec();
  LoopLeave();
  switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Yes:
      return MBID_YES;
    case QMessageBox::No:
      return MBID_NO;
    case QMessageBox::Cancel:
      return MBID_CANCEL;
    case QMessageBox::Ok:
      return MBID_OK;
    default:
      return (flStyle & 0x0F) == MB_YESNO ? MBID_NO : MBID_CANCEL;
  }
}
