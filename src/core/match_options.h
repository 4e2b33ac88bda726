#pragma once

// How a query is matched. With every option off, the query is a literal
// compared byte for byte (ASCII letters folded unless matchCase).
struct MatchOptions
{
    bool matchCase = false;
    // The match has no word character (a Unicode letter or digit, or "_") on
    // either side.
    bool wholeWord = false;
    bool regularExpression = false;
    // Filters only: keep the lines (objects) that do not match.
    bool invert = false;

    // Whether the literal byte matcher serves: neither option needs the text's characters.
    bool isLiteral() const { return !wholeWord && !regularExpression; }
};
