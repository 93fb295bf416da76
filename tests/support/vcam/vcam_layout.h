// SPDX-License-Identifier: GPL-2.0-or-later
/* Where a virtual camera puts the marks that name its device and frame, shared by the
 * library that draws them (C) and the test decoder that reads them back (C++).
 *
 * Two rows of 16 square cells sit on the block grid at the middle of the bottom edge, away
 * from the caption the program burns in at the top left and from what its tiles draw over
 * the picture's bottom corners (the caption and status line, the REC mark). In each row the first
 * cell is white and the last black (guards); the 14 cells between carry 28 bits, row by row, low
 * bit first: bits 0-3 the device index, bits 4-23 the frame number modulo 2^20, bits 24-27 a check
 * nibble. Cells are 16 px wide where the frame allows it, so they fill whole macroblocks
 * and survive MPEG-4 and the chroma subsampling of YUYV. */
#ifndef ORVANTA_VCAM_LAYOUT_H
#define ORVANTA_VCAM_LAYOUT_H

#define VCAM_MARK_COLS 16
#define VCAM_MARK_ROWS 2
#define VCAM_MARK_DATA_COLS (VCAM_MARK_COLS - 2)
#define VCAM_MARK_BITS (VCAM_MARK_ROWS * VCAM_MARK_DATA_COLS)
#define VCAM_MARK_FRAME_BITS 20
#define VCAM_MARK_FRAME_MASK ((1L << VCAM_MARK_FRAME_BITS) - 1)
/* Luma of the cells (video range: they decode to full black and white in BGR). */
#define VCAM_MARK_WHITE 235
#define VCAM_MARK_BLACK 16

/* Cell edge in pixels for a frame size; 0 when the frame is too small to carry marks. */
static inline int vcam_mark_cell(int width, int height) {
  static const int sizes[] = {16, 8, 4};
  for (unsigned i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    int s = sizes[i];
    if (width >= (VCAM_MARK_COLS + 2) * s && height >= (VCAM_MARK_ROWS + 2) * s) return s;
  }
  return 0;
}

/* Top-left pixel of the mark area: in the middle of the grid's columns (at least one cell in
 * from the left), on the last two whole grid rows. */
static inline void vcam_mark_origin(int width, int height, int *x0, int *y0) {
  int s = vcam_mark_cell(width, height);
  int spare = s ? width / s - VCAM_MARK_COLS : 0;
  *x0 = s ? (spare / 2 > 1 ? spare / 2 : 1) * s : 0;
  *y0 = s ? (height / s) * s - VCAM_MARK_ROWS * s : 0;
}

static inline unsigned vcam_mark_check(unsigned index, unsigned long frame) {
  unsigned c = 0x5u ^ (index & 0xFu);
  for (int i = 0; i < VCAM_MARK_FRAME_BITS; i += 4) c ^= (unsigned)(frame >> i) & 0xFu;
  return c & 0xFu;
}

/* The 28-bit word the data cells carry. */
static inline unsigned long vcam_mark_word(unsigned index, unsigned long frame) {
  frame &= (unsigned long)VCAM_MARK_FRAME_MASK;
  return (unsigned long)(index & 0xFu) | (frame << 4) |
         ((unsigned long)vcam_mark_check(index, frame) << 24);
}

/* 1 for a white cell, 0 for a black one, at (row, col) of the mark area. */
static inline int vcam_mark_cell_is_white(unsigned long word, int row, int col) {
  if (col == 0) return 1;
  if (col == VCAM_MARK_COLS - 1) return 0;
  return (int)((word >> (row * VCAM_MARK_DATA_COLS + col - 1)) & 1u);
}

#endif
