#pragma once

#include "models.h"

#include <QStringView>

// The text of one display window of a line-filter result without the source
// label at the start of each line, with the source line number of every line
// (none for a line without a label or with a number beyond 64 bits). Lines are
// those of text_lines: the piece after the last break is a line too.
FilteredDisplayContent prepareFilteredDisplay(QStringView text);
