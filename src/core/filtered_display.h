#pragma once

#include "models.h"

#include <QStringView>

// The text of one display window of a line-filter result without the source
// label at the start of each line, with the source line number of every line
// (none for a line without a label or with a number beyond 64 bits). Lines end
// at CR LF, LF or a lone CR; the piece after the last terminator is a line too.
FilteredDisplayContent prepareFilteredDisplay(QStringView text);

// Length of the source label at the very start of line, or 0 when it has none.
qsizetype sourceLabelLength(QStringView line);
