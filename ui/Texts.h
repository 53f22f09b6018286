#pragma once

#include <QFont>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "config/LanguageTable.h"

namespace halden::ui {

// The numbered text in the language `langId`, for a widget.
inline QString Text(std::int32_t langId, int number) {
    return QString::fromStdString(LookupText(langId, number));
}

// Gives `widget` the application's font at `points` and `weight`.
inline void SetFont(QWidget* widget, int points, QFont::Weight weight) {
    QFont font = widget->font();
    font.setPointSize(points);
    font.setWeight(weight);
    widget->setFont(font);
}

}  // namespace halden::ui
