#pragma once

#include <string>

// What an owner keeps behind a row of CReportCtrl. The list never frees it and knows nothing of
// what it holds; it asks only what it cannot read from the cells' texts.
class CReportItemData {
public:
    // The value the row orders by in a column that sorts by record rather than by text (see
    // CReportCtrl::SetRecordSortColumns): a size, a rate, a count, compared as numbers.
    virtual double SortValue(int column) const = 0;
    // A bad row keeps its warning shade wherever the sort puts it.
    virtual bool IsBad() const = 0;
    // The row's tooltip (UTF-8), shown over any of its cells; empty for none.
    virtual std::string ToolTip() const { return {}; }

protected:
    ~CReportItemData() = default;
};
