#pragma once

#include <QString>

namespace kestrun::ui {

// The first `limit` UTF-16 units of a text, one fewer when the cut would
// split a surrogate pair: a shortened text never ends in half a character.
inline QString leftWholeCharacters(const QString& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    return text.left(limit > 0 && text.at(limit - 1).isHighSurrogate() ? limit - 1 : limit);
}

} // namespace kestrun::ui
