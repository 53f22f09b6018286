#pragma once

#include <QObject>

class QTreeView;

namespace halden::ui {

// Keeps the columns of `view` as wide as the list: each column at least as wide as what it holds (its
// header and its rows), and the room left over shared among them in proportion to those widths (kAll) or
// given to the last column (kLast, for a list of names and values), so that a wider window widens the
// columns and a narrow one squeezes none below its text (the list scrolls instead). It follows the list's
// size for as long as the view lives; whoever fills the list calls Fit once the rows are in. (Not on the
// model's own signals: the view's end clears its rows while it is half gone.)
class FitColumns : public QObject {
  public:
    enum class Room { kAll, kLast };
    explicit FitColumns(QTreeView& view, Room room = Room::kAll);

    void Fit();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QTreeView& m_view;
    const QObject* m_viewport;  // compared only: the view's own may no longer be asked for it
    Room m_room;
};

}  // namespace halden::ui
