// A scrolling list of texts, shown through one field per visible row of a
// screen: Up, Down, PgUp, PgDn, Home and End move the highlight and scroll
// the rows over the items; Enter or a click chooses the highlighted item.
#pragma once

#include <string>
#include <vector>

#include "kit/sed.h"

namespace kit {

class ScrollList {
  public:
    using Choose = void (*)(Sed& sed, int item);    // Enter or a click on an item
    using Highlight = void (*)(Sed& sed, int item); // the highlight is on item now
    // A key the list's owner acts on before the list does: true when it did.
    using OwnKey = bool (*)(Sed& sed, int key);
    explicit ScrollList(Choose choose, Highlight highlight = nullptr, OwnKey own_key = nullptr)
        : choose_(choose), highlight_(highlight), own_key_(own_key) {}

    // Adds the row fields to sed: `rows` rows from inner (row, col), each
    // `width` columns wide. The fields added before are reached by Up from
    // the first item and by Shift-Tab, those added after by Tab.
    void add_to(Sed& sed, int row, int col, int rows, int width);
    // New items, shown as given (code page 437 cells, cut to the width);
    // the first one is highlighted and at the top.
    void set_items(Sed& sed, std::vector<std::string> items);
    // Scrolls the rows by `lines` items (the mouse wheel), the highlight
    // kept on a row that shows; the row with it stays current where a row
    // of the list was current.
    void scroll(Sed& sed, int lines);
    // Highlights item (scrolling the rows to it) and makes its row current.
    void select(Sed& sed, int item);
    // Makes the highlighted item's row current; the field after the rows
    // when there is no item.
    void focus(Sed& sed);

    int count() const { return static_cast<int>(items_.size()); }
    int selected() const { return selected_; }
    int top() const { return top_; } // the item on the first row
    int first_field() const { return first_field_; }
    int rows() const { return rows_; }
    bool holds(int field) const { return field >= first_field_ && field < first_field_ + rows_; }

  private:
    friend struct ListRowSlots;
    void fill(Sed& sed); // the rows' texts from top_ on
    void highlighted(Sed& sed);

    Choose choose_;
    Highlight highlight_;
    OwnKey own_key_;
    std::vector<std::string> items_;
    int first_field_ = 0, rows_ = 0, width_ = 0;
    int top_ = 0, selected_ = 0;
};

// The kind of the rows; a row's variable is its ScrollList.
extern const FieldKind list_row;

} // namespace kit
