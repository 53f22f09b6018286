#include "ui/FitColumns.h"

#include <QEvent>
#include <QHeaderView>
#include <QTreeView>
#include <algorithm>
#include <vector>

namespace halden::ui {

FitColumns::FitColumns(QTreeView& view, Room room)
    : QObject(&view), m_view(view), m_viewport(view.viewport()), m_room(room) {
    QHeaderView* header = view.header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    view.viewport()->installEventFilter(this);
}

void FitColumns::Fit() {
    QHeaderView* header = m_view.header();
    const int count = header->count();
    if (count == 0) {
        return;
    }
    // Public on the base; the tree's own version measures its rows.
    const QAbstractItemView& items = m_view;
    std::vector<int> wanted(static_cast<std::size_t>(count));
    int total = 0;
    for (int column = 0; column < count; ++column) {
        const int width = std::max(items.sizeHintForColumn(column), header->sectionSizeHint(column));
        wanted[static_cast<std::size_t>(column)] = width;
        total += width;
    }
    const int surplus = std::max(0, m_view.viewport()->width() - total);
    int shared = 0;
    for (int column = 0; column < count; ++column) {
        const int width = wanted[static_cast<std::size_t>(column)];
        // The last column takes what rounding left, so that the columns end at the list's edge.
        const bool last = column + 1 == count;
        const int extra = last                   ? surplus - shared
                          : m_room == Room::kAll ? surplus * width / std::max(total, 1)
                                                 : 0;
        shared += extra;
        header->resizeSection(column, width + extra);
    }
}

bool FitColumns::eventFilter(QObject* watched, QEvent* event) {
    // The viewport's end still sends it events while the view is half destroyed: nothing here may ask
    // the view anything before the event is known to be a resize.
    if (event->type() == QEvent::Resize && watched == m_viewport) {
        Fit();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace halden::ui
