// Painting and pictures: presentation spaces over a client's canvas (or a scratch
// image), the program's bitmaps, and drawing them.
#include <QPainter>
#include <map>

#include "platform/pm/internal.h"

namespace pm {

namespace {

// One open drawing session. target points either at the client's canvas, owned by its ClientData,
// or at this record's own scratch. painter is declared after scratch, so it is destroyed before
// the image it may be drawing on.
struct PS {
  HWND hwnd = NULLHANDLE;
  QImage* target = nullptr;
  QImage scratch;
  std::unique_ptr<QPainter> painter;
  bool fromBeginPaint = false;
};
std::map<HPS, std::unique_ptr<PS>> g_ps;
HPS g_nextPs = 0x100;

std::map<HBITMAP, QImage> g_bitmaps;
HBITMAP g_nextBitmap = 0x100;

// The canvas is brought to the window's size before the painter opens on it, because EnsureCanvas
// may replace the image. Other kinds of window draw on a scratch image that is dropped with the
// session, so nothing drawn there reaches the screen.
HPS NewPS(Wnd* w, bool fromBeginPaint) {
  auto ps = std::make_unique<PS>();
  ps->hwnd = w ? w->hwnd : NULLHANDLE;
  ps->fromBeginPaint = fromBeginPaint;
  if (ClientData* cd = Client(w)) {
    EnsureCanvas(w, cd);
    ps->target = &cd->canvas;
  } else {
    QSize sz = w && w->widget ? w->widget->size() : QSize(1, 1);
    ps->scratch = QImage(sz.isEmpty() ? QSize(1, 1) : sz, QImage::Format_RGB32);
    ps->target = &ps->scratch;
  }
  ps->painter = std::make_unique<QPainter>(ps->target);
  ps->painter->setRenderHint(QPainter::SmoothPixmapTransform);
  HPS h = g_nextPs++;
  g_ps[h] = std::move(ps);
  return h;
}

PS* FindPS(HPS hps) {
  auto it = g_ps.find(hps);
  return it == g_ps.end() ? nullptr : it->second.get();
}

BOOL EndPS(HPS hps) {
  PS* ps = FindPS(hps);
  if (!ps) return FALSE;
  ps->painter->end();
  Wnd* w = Find(ps->hwnd);
  ClientData* cd = Client(w);
  // During WM_PAINT no update is asked for: paintEvent copies the canvas to the window once the
  // procedure returns, and an update here would only bring on another paint event.
  if (cd && !cd->inPaint && w->widget) w->widget->update();
  g_ps.erase(hps);
  return TRUE;
}
QString g_picturePrefix;  // none until the program registers one

}  // namespace

QString PicturePath(const QString& rest) {
  // Without a prefix there are no pictures (and no path that could name a file).
  if (g_picturePrefix.isEmpty()) return QString();
  return g_picturePrefix + QLatin1Char('/') + rest;
}

// With the prefix ":/app", id 12 gives ":/app/bitmaps/12.png". Without a prefix the path is null
// and so is the image, which GpiLoadBitmap turns into NULLHANDLE.
QImage LoadResourceImage(ULONG id) {
  return QImage(PicturePath(QString("bitmaps/%1.png").arg(id)));
}

QImage BitmapImage(HBITMAP hbm) {
  auto it = g_bitmaps.find(hbm);
  return it == g_bitmaps.end() ? QImage() : it->second;
}

void PaintEnd() {
  g_ps.clear();
  g_bitmaps.clear();
}

}  // namespace pm

using namespace pm;

void PmSetPicturePrefix(PCSZ pszPrefix) {
  g_picturePrefix = QString::fromUtf8(pszPrefix ? pszPrefix : "");
}

// Unlike WinBeginPaint, this leaves the paint flags alone, so a WM_PAINT that is still due comes
// later and may draw over the result.
HPS WinGetPS(HWND hwnd) {
  if (!Alive()) return NULLHANDLE;
  Wnd* w = Find(hwnd);
  return w ? NewPS(w, false) : NULLHANDLE;
}

BOOL WinReleasePS(HPS hps) {
  return Alive() ? EndPS(hps) : FALSE;
}

// The rectangle reported is the whole window, since no smaller invalid area is tracked.
HPS WinBeginPaint(HWND hwnd, HPS, PRECTL prclPaint) {
  if (!Alive()) return NULLHANDLE;
  Wnd* w = Find(hwnd);
  if (!w) return NULLHANDLE;
  if (ClientData* cd = Client(w)) {
    // Whatever is drawn now is what the window shows; it counts as painted.
    if (!cd->inPaint) cd->shownPainted = true;
    cd->invalid = false;
  }
  if (prclPaint) {
    QSize sz = w->widget ? w->widget->size() : QSize();
    *prclPaint = {0, 0, sz.width(), sz.height()};
  }
  return NewPS(w, true);
}

BOOL WinEndPaint(HPS hps) {
  return Alive() ? EndPS(hps) : FALSE;
}

BOOL GpiErase(HPS hps) {
  PS* ps = Alive() ? FindPS(hps) : nullptr;
  if (!ps) return FALSE;
  Wnd* w = Find(ps->hwnd);
  QColor c = w && w->widget ? w->widget->palette().color(QPalette::Window) : QColor(Qt::white);
  ps->painter->fillRect(QRect(QPoint(0, 0), ps->target->size()), c);
  return TRUE;
}

HBITMAP GpiLoadBitmap(HPS, HMODULE, ULONG idBitmap, LONG cx, LONG cy) {
  if (!Alive()) return NULLHANDLE;
  QImage img = LoadResourceImage(idBitmap);
  if (img.isNull()) return NULLHANDLE;
  // Unless both sizes are positive, the picture keeps its own size.
  if (cx > 0 && cy > 0) img = img.scaled(cx, cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  HBITMAP h = g_nextBitmap++;
  g_bitmaps[h] = img;
  return h;
}

BOOL GpiDeleteBitmap(HBITMAP hbm) {
  return g_bitmaps.erase(hbm) ? TRUE : FALSE;
}

BOOL WinDrawBitmap(HPS hpsDst, HBITMAP hbm, PRECTL prclSrc, PVOID pvDst, LONG, LONG, ULONG fl) {
  PS* ps = Alive() ? FindPS(hpsDst) : nullptr;
  auto it = g_bitmaps.find(hbm);
  if (!ps || it == g_bitmaps.end() || !pvDst) return FALSE;
  const QImage& img = it->second;
  int H = ps->target->height();
  QRect src = img.rect();
  // RECTL counts y upwards, QRect downwards. In a picture 40 high, yBottom 10 and yTop 30 become
  // top 10 and height 20.
  if (prclSrc)
    src = QRect(prclSrc->xLeft, img.height() - prclSrc->yTop, prclSrc->xRight - prclSrc->xLeft,
                prclSrc->yTop - prclSrc->yBottom);
  // The flag decides what pvDst must point to: a RECTL to fill when stretching, otherwise a POINTL
  // for the lower-left corner.
  if (fl & DBM_STRETCH) {
    auto* r = static_cast<PRECTL>(pvDst);
    QRect dst(r->xLeft, H - r->yTop, r->xRight - r->xLeft, r->yTop - r->yBottom);
    ps->painter->drawImage(dst, img, src);
  } else {
    auto* p = static_cast<PPOINTL>(pvDst);
    // On a target 240 high, y 10 and a source 20 high give top 210, leaving 10 rows below.
    ps->painter->drawImage(QPoint(p->x, H - p->y - src.height()), img, src);
  }
  return TRUE;
}
