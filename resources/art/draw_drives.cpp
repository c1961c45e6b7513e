// Draws the drive pictures of the drive container: harddrive-<size>.png (front of a
// hard-disk unit) and cdrom-<size>.png (a compact disc) at 16, 20, 32 and 40 pixels.
// Not part of the default build: `ninja art` rebuilds and runs it.
#include <QConicalGradient>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>

static QImage NewImage(int s) {
  QImage img(s, s, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

// A grey unit seen from the front and a little from above: top face, front face
// with slots, and a green lamp at the lower right.
static QImage DrawHardDrive(int s) {
  QImage img = NewImage(s);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const double u = s / 16.0;
  const bool fSmall = s < 24;

  // Faces, in pixels; edges on half pixels so that 1-pixel outlines stay crisp.
  const double xL = 0.5 + (fSmall ? 0 : u * 0.25), xR = s - 0.5 - (fSmall ? 0 : u * 0.25);
  const double dx = std::round(u * 1.5);           // depth of the top face, to the right
  const double yTop = std::round(s * 0.17) + 0.5;  // upper edge of the top face
  const double yFront = yTop + std::round(u * 2.0);
  const double yBottom = std::round(s * 0.83) + 0.5;
  const QColor clrLine(58, 60, 66);

  // Top face: a parallelogram, lit from above.
  QPainterPath pathTop;
  pathTop.moveTo(xL, yFront);
  pathTop.lineTo(xL + dx, yTop);
  pathTop.lineTo(xR, yTop);
  pathTop.lineTo(xR - dx, yFront);
  pathTop.closeSubpath();
  QLinearGradient grTop(0, yTop, 0, yFront);
  grTop.setColorAt(0, QColor(236, 238, 242));
  grTop.setColorAt(1, QColor(204, 207, 213));
  p.setPen(QPen(clrLine, 1.0));
  p.setBrush(grTop);
  p.drawPath(pathTop);

  // Side face at the right, in shade.
  QPainterPath pathSide;
  pathSide.moveTo(xR - dx, yFront);
  pathSide.lineTo(xR, yTop);
  pathSide.lineTo(xR, yBottom - dx);
  pathSide.lineTo(xR - dx, yBottom);
  pathSide.closeSubpath();
  QLinearGradient grSide(xR - dx, 0, xR, 0);
  grSide.setColorAt(0, QColor(132, 136, 144));
  grSide.setColorAt(1, QColor(104, 108, 116));
  p.setBrush(grSide);
  p.drawPath(pathSide);

  // Front face.
  QRectF rcFront(QPointF(xL, yFront), QPointF(xR - dx, yBottom));
  QLinearGradient grFront(0, yFront, 0, yBottom);
  grFront.setColorAt(0, QColor(196, 199, 205));
  grFront.setColorAt(1, QColor(150, 154, 162));
  p.setBrush(grFront);
  p.drawRect(rcFront);

  // A highlight along the front's upper edge.
  p.setPen(QPen(QColor(255, 255, 255, 150), 1.0));
  p.drawLine(QPointF(xL + 1, yFront + 1), QPointF(xR - dx - 1, yFront + 1));

  // Horizontal slots: a dark groove with a light lower lip.
  const int cSlots = fSmall ? 2 : 3;
  const double xSlotL = xL + std::max(1.5, u * 1.5);
  const double xSlotR = xL + (xR - dx - xL) * 0.62;
  const double cyFront = yBottom - yFront;
  for (int i = 0; i < cSlots; i++) {
    double y = std::round(yFront + cyFront * (i + 1) / (cSlots + 1.0)) + 0.5;
    if (fSmall) y = std::round(yFront + 2 + i * 2.0) + 0.5;
    p.setPen(QPen(QColor(70, 73, 80), 1.0));
    p.drawLine(QPointF(xSlotL, y), QPointF(xSlotR, y));
    p.setPen(QPen(QColor(236, 238, 242, 200), 1.0));
    p.drawLine(QPointF(xSlotL, y + 1), QPointF(xSlotR, y + 1));
  }

  // The lamp: a small green light with a soft glow and a glint.
  const double rLamp = std::max(1.3, u * 1.05);
  const QPointF ptLamp(xR - dx - std::max(2.5, u * 2.6), yBottom - std::max(2.5, u * 2.4));
  QRadialGradient grGlow(ptLamp, rLamp * 2.2);
  grGlow.setColorAt(0, QColor(90, 255, 90, 120));
  grGlow.setColorAt(1, QColor(90, 255, 90, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(grGlow);
  p.drawEllipse(ptLamp, rLamp * 2.2, rLamp * 2.2);
  QRadialGradient grLamp(ptLamp - QPointF(rLamp * 0.35, rLamp * 0.35), rLamp * 1.2);
  grLamp.setColorAt(0, QColor(200, 255, 190));
  grLamp.setColorAt(0.45, QColor(40, 220, 60));
  grLamp.setColorAt(1, QColor(0, 120, 30));
  p.setBrush(grLamp);
  p.setPen(QPen(QColor(0, 70, 20), fSmall ? 0.6 : 0.8));
  p.drawEllipse(ptLamp, rLamp, rLamp);
  p.end();
  return img;
}

// A silver disc with a rainbow sheen, a clear hub ring and a hole in the middle.
static QImage DrawCdrom(int s) {
  QImage img = NewImage(s);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF ptC(s / 2.0, s / 2.0);
  const double rDisc = s / 2.0 - 0.6;

  // The data side: silver, with the colours that light breaks into on its tracks.
  QConicalGradient grSheen(ptC, 35);
  grSheen.setColorAt(0.00, QColor(222, 226, 232));
  grSheen.setColorAt(0.08, QColor(150, 220, 255));
  grSheen.setColorAt(0.15, QColor(190, 140, 255));
  grSheen.setColorAt(0.22, QColor(255, 160, 200));
  grSheen.setColorAt(0.30, QColor(255, 236, 150));
  grSheen.setColorAt(0.38, QColor(210, 214, 222));
  grSheen.setColorAt(0.50, QColor(176, 182, 192));
  grSheen.setColorAt(0.58, QColor(150, 220, 255));
  grSheen.setColorAt(0.65, QColor(190, 140, 255));
  grSheen.setColorAt(0.72, QColor(255, 160, 200));
  grSheen.setColorAt(0.80, QColor(255, 236, 150));
  grSheen.setColorAt(0.88, QColor(214, 218, 226));
  grSheen.setColorAt(1.00, QColor(222, 226, 232));
  p.setPen(QPen(QColor(96, 100, 110), 1.0));
  p.setBrush(grSheen);
  p.drawEllipse(ptC, rDisc - 0.5, rDisc - 0.5);

  // A soft light from the upper left over the whole disc.
  QRadialGradient grLight(ptC - QPointF(rDisc * 0.45, rDisc * 0.45), rDisc * 1.3);
  grLight.setColorAt(0, QColor(255, 255, 255, 110));
  grLight.setColorAt(1, QColor(255, 255, 255, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(grLight);
  p.drawEllipse(ptC, rDisc - 1, rDisc - 1);

  // Clear plastic hub around the hole.
  const double rHub = s * 0.20;
  p.setBrush(QColor(236, 240, 246, 235));
  p.setPen(QPen(QColor(120, 126, 136), s < 24 ? 0.6 : 0.8));
  p.drawEllipse(ptC, rHub, rHub);

  // The hole: cut out, so the background shows through.
  const double rHole = std::max(1.6, s * 0.085);
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawEllipse(ptC, rHole, rHole);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setPen(QPen(QColor(90, 96, 106), s < 24 ? 0.6 : 0.8));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(ptC, rHole, rHole);
  p.end();
  return img;
}

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const char* pszDir = argc > 1 ? argv[1] : ".";
  for (int s : {16, 20, 32, 40}) {
    char szPath[512];
    snprintf(szPath, sizeof(szPath), "%s/harddrive-%d.png", pszDir, s);
    if (!DrawHardDrive(s).save(szPath)) return 1;
    snprintf(szPath, sizeof(szPath), "%s/cdrom-%d.png", pszDir, s);
    if (!DrawCdrom(s).save(szPath)) return 1;
  }
  return 0;
}
