// Draws the title picture and the program icon. Not part of the default build: after
// a change of the artwork `ninja art` rebuilds and runs it; the PNGs are kept in the tree.
//
//   make_art <art-dir> <icons-dir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

// Palette shared by the title and the icon.
const QColor clrNight(0x0d, 0x23, 0x3f);
const QColor clrSea(0x17, 0x5a, 0x80);
const QColor clrPaper(0xfb, 0xfa, 0xf4);
const QColor clrPaperBack(0xc9, 0xe2, 0xf2);
const QColor clrInk(0x5b, 0x73, 0x8a);
const QColor clrGold(0xf2, 0xb1, 0x22);
const QColor clrGoldDark(0xa8, 0x6a, 0x08);
const QColor clrHandle(0x3a, 0x24, 0x16);
const QColor clrLens(0xbf, 0xe8, 0xff, 110);

// A sheet of paper with a folded corner at (x, y), w x h, in unit coordinates.
void DrawSheet(QPainter& p, QRectF r, const QColor& fill, double line, bool fLines) {
  double fold = r.width() * 0.32;
  QPainterPath path;
  path.moveTo(r.left(), r.top());
  path.lineTo(r.right() - fold, r.top());
  path.lineTo(r.right(), r.top() + fold);
  path.lineTo(r.right(), r.bottom());
  path.lineTo(r.left(), r.bottom());
  path.closeSubpath();
  p.setPen(QPen(clrNight, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(fill);
  p.drawPath(path);

  QPainterPath ear;
  ear.moveTo(r.right() - fold, r.top());
  ear.lineTo(r.right() - fold, r.top() + fold);
  ear.lineTo(r.right(), r.top() + fold);
  ear.closeSubpath();
  p.setBrush(fill.darker(118));
  p.drawPath(ear);

  if (!fLines) return;
  p.setPen(QPen(clrInk, line * 0.9, Qt::SolidLine, Qt::RoundCap));
  double x0 = r.left() + r.width() * 0.18;
  double x1 = r.right() - r.width() * 0.18;
  for (int i = 0; i < 4; i++) {
    double y = r.top() + r.height() * (0.42 + 0.14 * i);
    double xe = (i == 3) ? x0 + (x1 - x0) * 0.6 : x1;
    p.drawLine(QPointF(x0, y), QPointF(xe, y));
  }
}

// A magnifying glass whose lens has its centre at c and radius rad.
void DrawGlass(QPainter& p, QPointF c, double rad, double line) {
  QPointF dir(0.7071, 0.7071);
  QPointF h0 = c + dir * (rad * 1.05);
  QPointF h1 = c + dir * (rad * 2.25);
  p.setPen(QPen(clrHandle, rad * 0.55, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(h0, h1);
  p.setPen(QPen(clrGoldDark, rad * 0.30, Qt::SolidLine, Qt::FlatCap));
  p.drawLine(c + dir * (rad * 0.98), c + dir * (rad * 1.30));

  QRadialGradient lens(c - QPointF(rad * 0.35, rad * 0.35), rad * 1.2);
  lens.setColorAt(0, QColor(255, 255, 255, 170));
  lens.setColorAt(1, clrLens);
  p.setBrush(lens);
  p.setPen(QPen(clrGold, rad * 0.28));
  p.drawEllipse(c, rad, rad);
  p.setPen(QPen(clrGoldDark, line * 0.8));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, rad * 1.14, rad * 1.14);
  // The glint that makes it glass.
  p.setPen(QPen(QColor(255, 255, 255, 220), rad * 0.13, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(QRectF(c.x() - rad * 0.62, c.y() - rad * 0.62, rad * 1.24, rad * 1.24), 100 * 16,
            60 * 16);
}

// Two equal sheets, the front one under a magnifying glass: the icon, drawn into a
// square of size s.
QImage DrawIcon(int s) {
  QImage img(s, s, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  double u = s / 32.0;
  double line = s <= 20 ? 1.0 : 1.1 * u;
  if (s <= 20) {
    // Small sizes: fewer, bolder shapes.
    DrawSheet(p, QRectF(2.5 * u, 1.5 * u, 15 * u, 20 * u), clrPaperBack, line, false);
    DrawSheet(p, QRectF(8.5 * u, 6.5 * u, 15 * u, 20 * u), clrPaper, line, false);
    DrawGlass(p, QPointF(18.5 * u, 18.5 * u), 6.6 * u, line);
  } else {
    DrawSheet(p, QRectF(3.5 * u, 1.5 * u, 15 * u, 20 * u), clrPaperBack, line, true);
    DrawSheet(p, QRectF(9.5 * u, 5.5 * u, 15 * u, 20 * u), clrPaper, line, true);
    DrawGlass(p, QPointF(19 * u, 18 * u), 6.2 * u, line);
  }
  return img;
}

QImage DrawTitle() {
  const int cx = 250, cy = 200;
  QImage img(cx, cy, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  QLinearGradient sky(0, 0, 0, cy);
  sky.setColorAt(0, clrNight);
  sky.setColorAt(1, clrSea);
  p.fillRect(img.rect(), sky);

  // A soft light behind the picture.
  QRadialGradient glow(QPointF(125, 138), 80);
  glow.setColorAt(0, QColor(120, 200, 240, 110));
  glow.setColorAt(1, QColor(120, 200, 240, 0));
  p.fillRect(img.rect(), glow);

  // The frame shows the lower-left part first (about 230 x 175), so the name stays
  // clear of the top rows and the right edge.
  QFont fontName("DejaVu Sans", 10, QFont::Black);
  fontName.setPixelSize(42);
  fontName.setLetterSpacing(QFont::AbsoluteSpacing, 2);
  p.setFont(fontName);
  QRectF rcName(0, 22, 236, 50);
  p.setPen(QColor(0, 0, 0, 120));
  p.drawText(rcName.translated(2, 2), Qt::AlignCenter, "KORVEL");
  QLinearGradient gold(0, 30, 0, 66);
  gold.setColorAt(0, QColor(0xff, 0xe0, 0x8a));
  gold.setColorAt(1, clrGold);
  p.setPen(QPen(QBrush(gold), 1));
  p.drawText(rcName, Qt::AlignCenter, "KORVEL");

  QFont fontSub("DejaVu Sans", 10, QFont::Bold);
  fontSub.setPixelSize(12);
  fontSub.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
  p.setFont(fontSub);
  p.setPen(QColor(0xd6, 0xee, 0xfb));
  p.drawText(QRectF(0, 72, 236, 16), Qt::AlignCenter, "DUPLICATE FILE FINDER");
  p.setPen(QPen(QColor(0xd6, 0xee, 0xfb, 120), 1));
  p.drawLine(QPointF(38, 92.5), QPointF(198, 92.5));

  // Two sheets that match, and the glass on the second.
  DrawSheet(p, QRectF(30, 110, 40, 52), clrPaper, 1.4, true);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2e, 0xa0, 0x4f));
  p.drawRoundedRect(QRectF(82, 123, 26, 26), 6, 6);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(88, 130.5, 14, 3.5), 1.5, 1.5);
  p.drawRoundedRect(QRectF(88, 138, 14, 3.5), 1.5, 1.5);
  DrawSheet(p, QRectF(120, 110, 40, 52), clrPaper, 1.4, true);
  DrawGlass(p, QPointF(156, 140), 20, 1.4);

  QFont fontFoot("DejaVu Sans", 10);
  fontFoot.setPixelSize(10);
  p.setFont(fontFoot);
  p.setPen(QColor(0xd6, 0xee, 0xfb, 200));
  p.drawText(QRectF(0, 178, 236, 14), Qt::AlignCenter,
             "same name \xc2\xb7 any folder \xc2\xb7 any drive");
  return img;
}

bool Save(const QImage& img, const QString& path) {
  if (img.save(path, "PNG")) return true;
  fprintf(stderr, "make_art: cannot write %s\n", qPrintable(path));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: make_art <art-dir> <icons-dir>\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QString art = QString::fromLocal8Bit(argv[1]), icons = QString::fromLocal8Bit(argv[2]);
  bool ok = Save(DrawTitle(), art + "/title.png");
  for (int s : {16, 20, 32, 40}) ok &= Save(DrawIcon(s), art + QString("/app-%1.png").arg(s));
  for (int s : {16, 32, 48, 64, 128, 256})
    ok &= Save(DrawIcon(s), icons + QString("/korvel-%1.png").arg(s));
  return ok ? 0 : 1;
}
