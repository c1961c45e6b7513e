// Presentation parameters: the colours of a template or of WinSetPresParam as Qt palettes.
#include <QVariant>
#include <QWidget>

#include "platform/pm/internal.h"

namespace pm {

void ApplyPresParam(Wnd* w, ULONG idAttr, const QColor& c) {
  QWidget* q = w->widget;
  if (!q) return;
  if (w->kind == Kind::Cnr) {
    if (idAttr == PP_BACKGROUNDCOLOR) CnrSetBackground(w, c);
    if (idAttr == PP_BORDERCOLOR) CnrSetBorder(w, c);
  }
  QPalette pal = q->palette();
  // A foreground colour is the enabled text's; a disabled control keeps the disabled text
  // colour (its own presentation parameter, else the system's), so it looks disabled.
  // A background holds in every colour group: disabling a control does not change it.
  auto setEnabled = [&](QPalette::ColorRole role) {
    pal.setColor(QPalette::Active, role, c);
    pal.setColor(QPalette::Inactive, role, c);
  };
  auto setAll = [&](QPalette::ColorRole role) {
    setEnabled(role);
    if (!q->property("pmDisabledBack").isValid()) pal.setColor(QPalette::Disabled, role, c);
  };
  switch (idAttr) {
    case PP_FOREGROUNDCOLOR:
      setEnabled(QPalette::WindowText);
      setEnabled(QPalette::Text);
      setEnabled(QPalette::ButtonText);
      q->setProperty("pmFore", c);
      break;
    case PP_DISABLEDFOREGROUNDCOLOR:
      for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, c);
      break;
    case PP_BACKGROUNDCOLOR:
      setAll(QPalette::Window);
      if (w->kind != Kind::Dialog && w->kind != Kind::Group) {
        setAll(QPalette::Base);
        setAll(QPalette::Button);
      }
      if (w->kind != Kind::Group && w->kind != Kind::Cnr) q->setAutoFillBackground(true);
      break;
    case PP_DISABLEDBACKGROUNDCOLOR:
      q->setProperty("pmDisabledBack", c);
      pal.setColor(QPalette::Disabled, QPalette::Window, c);
      if (w->kind != Kind::Dialog && w->kind != Kind::Group) {
        pal.setColor(QPalette::Disabled, QPalette::Base, c);
        pal.setColor(QPalette::Disabled, QPalette::Button, c);
      }
      break;
    case PP_HILITEFOREGROUNDCOLOR:
      q->setProperty("pmHilite", c);
      return;
    default:
      return;
  }
  q->setPalette(pal);
}

}  // namespace pm

using namespace pm;

BOOL WinSetPresParam(HWND hwnd, ULONG idAttrType, ULONG cbAttrValue, PVOID pAttrValue) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  if (!w || !pAttrValue || cbAttrValue < 3) return FALSE;
  const RGB* rgb = static_cast<const RGB*>(pAttrValue);
  ApplyPresParam(w, idAttrType, QColor(rgb->bRed, rgb->bGreen, rgb->bBlue));
  return TRUE;
}
