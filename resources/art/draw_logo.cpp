// Draws logo.png (32 x 32, 256 colours): two overlapping file sheets under a
// magnifying glass. Not part of the default build: `ninja art` rebuilds and runs it.
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

// A sheet with its top-right corner folded over.
static void DrawSheet(QPainter& p, QRectF rc, double cxFold, QColor clrFill, QColor clrFold,
                      QColor clrEdge) {
  // The outline runs clockwise from the top-left and cuts the corner with a diagonal. For the back
  // sheet, QRectF(2.5, 1.5, 16, 21) with a fold of 5, the cut goes from (13.5, 1.5) to (18.5,
  // 6.5). The half-pixel coordinates matter: a pen 1 wide centred on x = 2.5 covers the pixel
  // column from 2 to 3 exactly, so the straight edges stay sharp under antialiasing.
  QPainterPath path;
  path.moveTo(rc.left(), rc.top());
  path.lineTo(rc.right() - cxFold, rc.top());
  path.lineTo(rc.right(), rc.top() + cxFold);
  path.lineTo(rc.right(), rc.bottom());
  path.lineTo(rc.left(), rc.bottom());
  path.closeSubpath();
  p.setPen(QPen(clrEdge, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.setBrush(clrFill);
  p.drawPath(path);
  // The flap is a triangle on the same diagonal as the cut, painted after the sheet so that its
  // own fill covers that corner.
  QPainterPath fold;
  fold.moveTo(rc.right() - cxFold, rc.top());
  fold.lineTo(rc.right() - cxFold, rc.top() + cxFold);
  fold.lineTo(rc.right(), rc.top() + cxFold);
  fold.closeSubpath();
  p.setBrush(clrFold);
  p.setPen(QPen(clrEdge, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.drawPath(fold);
}

static void DrawLines(QPainter& p, double x0, double x1, double y0, int cLines, QColor clr) {
  p.setPen(QPen(clr, 1.0, Qt::SolidLine, Qt::FlatCap));
  // Lines lie 3 pixels apart: y0 = 8.5 with four lines gives 8.5, 11.5, 14.5 and 17.5, each
  // filling one pixel row. A cLines of zero or less draws nothing.
  for (int i = 0; i < cLines; i++) p.drawLine(QPointF(x0, y0 + 3 * i), QPointF(x1, y0 + 3 * i));
}

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const char* pszOut = argc > 1 ? argv[1] : "logo.png";
  QImage img(32, 32, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined contents, so it must be cleared before antialiased shapes are
  // blended into it.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);

  // Back sheet: the original; front sheet: its duplicate.
  DrawSheet(p, QRectF(2.5, 1.5, 16, 21), 5, QColor(206, 224, 246), QColor(168, 194, 228),
            QColor(52, 84, 132));
  DrawLines(p, 5, 13, 8.5, 4, QColor(120, 148, 190));
  DrawSheet(p, QRectF(8.5, 6.5, 16, 21), 5, QColor(255, 255, 255), QColor(214, 222, 234),
            QColor(44, 62, 96));
  DrawLines(p, 11, 19, 13.5, 5, QColor(150, 160, 178));

  // Magnifying glass over the duplicate.
  QPointF ptLens(19.0, 19.0);
  double rLens = 6.2;
  // The handle is drawn before the lens, so the rim covers its inner end. That end lies about 6.5
  // from the lens centre, within the rim's outer radius of 7.2, which leaves no gap.
  p.setPen(QPen(QColor(92, 52, 20), 3.6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(23.6, 23.6), QPointF(29.2, 29.2));
  p.setPen(QPen(QColor(160, 104, 52), 1.4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(24.4, 23.8), QPointF(28.8, 28.2));

  // The gradient centre is shifted up and left to (17, 17) to suggest light from there. Both stops
  // are translucent, so the sheet stays faintly visible through the lens.
  QRadialGradient grad(ptLens - QPointF(2, 2), rLens * 1.4);
  grad.setColorAt(0.0, QColor(235, 248, 255, 210));
  grad.setColorAt(1.0, QColor(120, 190, 240, 170));
  p.setPen(Qt::NoPen);
  p.setBrush(grad);
  p.drawEllipse(ptLens, rLens, rLens);
  // Magnified text under the glass.
  p.setPen(QPen(QColor(40, 70, 120), 1.6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(15.8, 17.2), QPointF(22.2, 17.2));
  p.drawLine(QPointF(15.8, 20.8), QPointF(20.6, 20.8));
  // Rim and highlight.
  p.setBrush(Qt::NoBrush);
  // The brush has to be off here: filling the ellipse a second time would cover the magnified
  // text.
  p.setPen(QPen(QColor(36, 40, 48), 2.0));
  p.drawEllipse(ptLens, rLens, rLens);
  p.setPen(QPen(QColor(255, 255, 255, 220), 1.2, Qt::SolidLine, Qt::RoundCap));
  // Qt takes arc angles in sixteenths of a degree, counter-clockwise from three o'clock: this arc
  // starts at 100 degrees and ends at 160, at the upper left.
  p.drawArc(QRectF(ptLens.x() - 4.2, ptLens.y() - 4.2, 8.4, 8.4), 100 * 16, 60 * 16);
  p.end();

  // The drawing uses fewer than 256 colours: store them as an exact palette.
  QImage imgArgb = img.convertToFormat(QImage::Format_ARGB32);
  QList<QRgb> aclr;
  QImage imgOut(32, 32, QImage::Format_Indexed8);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) {
      QRgb clr = imgArgb.pixel(x, y);
      // Colours are compared with their alpha, so one shade at two opacities takes two entries.
      // Entries are numbered in the order met, row by row; the transparent pixel at (0, 0)
      // therefore becomes index 0.
      qsizetype i = aclr.indexOf(clr);
      if (i < 0) {
        // Exactly 256 colours still fit; one more ends the program with code 2 before any file is
        // written.
        if (aclr.size() == 256) return 2;
        aclr.append(clr);
        i = aclr.size() - 1;
      }
      // The table must already contain entry i, since setPixel on an indexed image rejects an
      // index beyond the colour table.
      imgOut.setColorTable(aclr);
      imgOut.setPixel(x, y, (uint)i);
    }
  return imgOut.save(pszOut) ? 0 : 1;
}
