/*
 * Builds a method nuclide's record from its row, with NULL columns read as zero and the exclusion
 * flags turned positive, and keeps a method's nuclides in an array.
 */
#include "measure/nuclide.h"

#include <algorithm>

TNuclide MakeMethodNuclide(const TMethodNucRow &row)
{
    TNuclide n;
    n.type = NUC_TYPE_METHOD;
    n.name = row.name;
    n.metNucId = row.id;
    n.detectionLimit = row.detectionLimit.value_or(0.0f);
    n.alarmLimit = row.alarmLimit.value_or(0.0f);
    n.alarmLimit2 = row.alarmLimit2.value_or(0.0f);
    n.alarmLimit3 = row.alarmLimit3.value_or(0.0f);
    n.prec = row.prec.value_or(0);
    n.units = row.units;
    int flags = row.flags.value_or(0);
    // Example: FLAGS 5 leaves the nuclide out of both normalised sums, but in the plain sum and
    // not suppressed.
    n.inNormSum = !(flags & NUC_FLAG_NO_NORM_SUM);
    n.suppressed = (flags & NUC_FLAG_SUPPRESSED) != 0;
    n.inNorm2Sum = !(flags & NUC_FLAG_NO_NORM2_SUM);
    n.inSum = !(flags & NUC_FLAG_NO_SUM);
    // Without its own divisor a nuclide is normalised by its first alarm limit.
    n.normIndex = row.sumNormIndex ? *row.sumNormIndex : n.alarmLimit;
    n.norm2Index = row.sum2NormIndex.value_or(0.0f);
    return n;
}

void TNuclides::Insert(const TNuclide &record, size_t index, size_t count)
{
    // An index past the end appends.
    index = std::min(index, items_.size());
    items_.insert(items_.begin() + (std::ptrdiff_t)index, count, record);
}

void TNuclides::RemoveAt(size_t index, size_t count)
{
    if (index >= items_.size())
        return;
    // Example: with 4 items, index 2 and count 10 erase only items 2 and 3.
    count = std::min(count, items_.size() - index);
    items_.erase(items_.begin() + (std::ptrdiff_t)index, items_.begin() + (std::ptrdiff_t)(index + count));
}

int TNuclides::Index(const TNuclide &record, bool fromEnd) const
{
    const int n = (int)items_.size();
    for (int k = 0; k < n; ++k) {
        int i = fromEnd ? n - 1 - k : k;
        // Addresses are compared, so an equal copy held elsewhere never matches.
        if (&items_[(size_t)i] == &record)
            return i;
    }
    return -1;
}

void MarkRunStart(TNuclides *nuclides)
{
    for (TNuclide &n : *nuclides) {
        n.belowDet = true;
        n.overLimit = false;
    }
}
