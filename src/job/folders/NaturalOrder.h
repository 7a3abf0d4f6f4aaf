// Orders of the file names of a folder print.
//
// The natural order compares runs of digits as numbers ("img2" before
// "img10"), skips blanks, and compares a run that starts with a zero digit
// by digit, like a fraction ("x01" before "x1"). Characters are compared as
// UTF-16 code units, without case folding.
#pragma once

#include <QString>
#include <QStringList>

// -1, 0 or +1 as a comes before, with, or after b in the natural order.
int NaturalCompare(const QString& a, const QString& b);
// -1, 0 or +1 comparing the UTF-16 code units in order; a prefix comes first.
int PlainCompare(const QString& a, const QString& b);

// Sorts in place by neighbour swaps, so names that compare equal keep the
// order they came in.
void SortFileNames(QStringList& names, bool natural);
