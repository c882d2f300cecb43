#pragma once

#include <QList>
#include <QString>
#include <utility>

namespace kestrun::ui {

// Cuts a message into a headline for a label and the rest for a help mark:
// after the first known prefix it starts with, otherwise after its first
// sentence. A message with nothing to cut comes back whole, with no help.
std::pair<QString, QString> splitShortAndHelp(const QString& text, const QList<QString>& prefixes = {});

} // namespace kestrun::ui
