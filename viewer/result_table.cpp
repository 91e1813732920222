/*
 * Shows the scan result as a title above one or two tree views that share a single model. Without
 * the NetBIOS column one pane shows everything; with it, a splitter holds two panes, each hiding
 * the columns that the other shows, with selection and vertical scrolling tied together. AppendRow
 * adds to the model, so both panes follow at once. A double click or Enter in either pane ends in
 * Activate, which passes the row's address text to the handler set by SetActivationHandler.
 */
#include "viewer/result_table.h"

#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QSizePolicy>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>
#include <array>
#include <utility>

#include "common/ui/find_by_id.h"

namespace nodulex::viewer {
namespace {

constexpr int kColumnsWithoutNetbios = 4;
constexpr int kColumnsWithNetbios = 5;

struct ColumnInfo {
    const char* title;  // the spaces widen the column
    Qt::Alignment titleAlignment;
};

// The order here must match the order of the cells in AppendRow; a four-column table uses just the
// first four entries.
constexpr std::array<ColumnInfo, kColumnsWithNetbios> kColumns = {{
    {"          IP address          ", Qt::AlignCenter},
    {"Host name                    ", Qt::AlignCenter},
    {"       MAC address       ", Qt::AlignLeft | Qt::AlignVCenter},
    {"Manufacturer", Qt::AlignLeft | Qt::AlignVCenter},
    {"NetBIOS name", Qt::AlignLeft | Qt::AlignVCenter},
}};

// Draws the separator line to the right of every column that has one: all but the last, so the
// Manufacturer column gets one only when the NetBIOS column follows.
class ColumnSeparators : public QStyledItemDelegate {
  public:
    // The count is that of the whole table, not of the pane. Manufacturer has index 3: with five
    // columns 3 + 1 < 5 draws its line, with four 3 + 1 < 4 fails and it gets none.
    ColumnSeparators(int columnCount, QObject* parent)
        : QStyledItemDelegate(parent), columnCount_(columnCount) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        if (index.column() + 1 < columnCount_) {
            // The painter is shared with the cells drawn next, so the changed pen must not outlast
            // this one.
            painter->save();
            painter->setPen(option.palette.color(QPalette::Mid));
            painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
            painter->restore();
        }
    }

  private:
    int columnCount_;
};

// Leaves out the editable flag that a new item has by default. The caller owns the item until it
// is added to a model.
QStandardItem* Cell(const QString& text) {
    auto* item = new QStandardItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return item;
}

}  // namespace

// The table without a result: no title, no columns and a single pane, used until the first header
// arrives.
ResultTable::ResultTable(QWidget* parent) : QWidget(parent) {
    SetId(this, kTableId);
    model_ = new QStandardItemModel(0, 0, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    left_ = MakePane();
    layout->addWidget(left_);
    // The wrapper takes no keys itself, so focus given to the table goes to the pane.
    setFocusProxy(left_);
    setAutoFillBackground(true);
}

ResultTable::ResultTable(QWidget* parent, const QString& title, bool netbiosColumn)
    : QWidget(parent) {
    SetId(this, kTableId);
    const int columns = netbiosColumn ? kColumnsWithNetbios : kColumnsWithoutNetbios;
    model_ = new QStandardItemModel(0, columns, this);
    for (int c = 0; c < columns; ++c) {
        auto* header = new QStandardItem(QString::fromLatin1(kColumns[c].title));
        header->setTextAlignment(kColumns[c].titleAlignment);
        model_->setHorizontalHeaderItem(c, header);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    title_ = new QLabel(title, this);
    title_->setAlignment(Qt::AlignCenter);
    title_->setTextFormat(Qt::PlainText);
    // Ignoring the width keeps a long title from forcing a minimum width on the table.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);  // the rows get the height
    layout->addWidget(title_);
    auto* underline = new QFrame(this);
    underline->setFrameShape(QFrame::HLine);
    underline->setFrameShadow(QFrame::Plain);
    layout->addWidget(underline);

    left_ = MakePane();
    // A view does not own its delegate; making the pane its parent gets it deleted with the pane.
    left_->setItemDelegate(new ColumnSeparators(columns, left_));
    if (!netbiosColumn) {
        layout->addWidget(left_, 1);
    } else {
        splitter_ = new QSplitter(Qt::Horizontal, this);
        splitter_->setChildrenCollapsible(false);
        right_ = MakePane();
        right_->setItemDelegate(new ColumnSeparators(columns, right_));
        splitter_->addWidget(left_);
        splitter_->addWidget(right_);
        for (int c = 0; c < columns; ++c) {
            // Both panes see the full model, so column numbers mean the same in each and a row
            // index from one is valid in the other.
            left_->setColumnHidden(c, c == kNetbiosColumn);
            right_->setColumnHidden(c, c != kNetbiosColumn);
        }
        // One selection and one vertical position for both panes; the right one carries the
        // vertical scroll bar.
        right_->setSelectionModel(left_->selectionModel());
        left_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The two connections do not chase each other: a scroll bar emits valueChanged only when
        // its value really changes, so the echo stops after one step.
        connect(left_->verticalScrollBar(), &QScrollBar::valueChanged, right_->verticalScrollBar(),
                &QScrollBar::setValue);
        connect(right_->verticalScrollBar(), &QScrollBar::valueChanged, left_->verticalScrollBar(),
                &QScrollBar::setValue);
        // The bar stays where it is when the window is resized.
        splitter_->setStretchFactor(0, 0);
        splitter_->setStretchFactor(1, 1);
        splitter_->setSizes({kSplitBarPosition, kSplitBarPosition});
        layout->addWidget(splitter_, 1);
    }
    setFocusProxy(left_);
    setAutoFillBackground(true);
}

// Needs model_ to exist already. Every pane is made here, so the right and left ones treat keys
// and double clicks alike.
QTreeView* ResultTable::MakePane() {
    auto* pane = new QTreeView(this);
    pane->setModel(model_);
    pane->setRootIsDecorated(false);
    pane->setItemsExpandable(false);
    pane->setUniformRowHeights(true);
    // Rows keep the order in which they were appended, which also keeps separator rows in their
    // places.
    pane->setSortingEnabled(false);
    pane->setSelectionMode(QAbstractItemView::SingleSelection);
    pane->setSelectionBehavior(QAbstractItemView::SelectRows);
    pane->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pane->setAllColumnsShowFocus(true);
    pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    pane->header()->setSectionsMovable(false);
    pane->header()->setStretchLastSection(false);
    // A column is as wide as the wider of its title and its longest cell.
    pane->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Lets eventFilter see the pane's keys before the pane handles them.
    pane->installEventFilter(this);
    connect(pane, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& index) { Activate(index.row()); });
    return pane;
}

void ResultTable::AppendRow(const TableRow& row) {
    QList<QStandardItem*> cells = {Cell(row.ip), Cell(row.hostName), Cell(row.mac),
                                   Cell(row.manufacturer)};
    // The row has to fit the table that is there now; without the NetBIOS column that name is
    // dropped.
    if (model_->columnCount() == kColumnsWithNetbios) {
        cells.append(Cell(row.netbiosName));
    }
    // Keeps the exact address text, trailing spaces included, under its own role; Activate hands
    // this on and does not depend on what the cell displays.
    cells.front()->setData(row.ip, kLabelRole);
    model_->appendRow(cells);
}

void ResultTable::SetActivationHandler(std::function<void(const QString& label)> handler) {
    activate_ = std::move(handler);
}

int ResultTable::rowCount() const {
    return model_->rowCount();
}

int ResultTable::columnCount() const {
    return model_->columnCount();
}

bool ResultTable::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // The cast holds because MakePane installs this filter on tree views only.
            const auto* pane = static_cast<QTreeView*>(watched);
            if (pane->currentIndex().isValid()) {
                Activate(pane->currentIndex().row());
            }
            // Enter is consumed even when no row is current, so the pane does not act on it as
            // well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Does nothing while no handler is set or when the row is outside the model.
void ResultTable::Activate(int row) {
    if (!activate_ || row < 0 || row >= model_->rowCount()) {
        return;
    }
    activate_(model_->item(row, kIpColumn)->data(kLabelRole).toString());
}

}  // namespace nodulex::viewer
