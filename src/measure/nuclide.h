// One nuclide of a sample measurement (a method nuclide or one found by the
// identification) and the array that holds a method's nuclides.
#pragma once

#include "analysis/lsq.h"

#include <wx/string.h>

#include <cstddef>
#include <optional>
#include <vector>

// Bits of DB_METHODS_NUC.FLAGS: exclusions, kept in positive form below.
enum {
    NUC_FLAG_NO_NORM_SUM = 1,
    NUC_FLAG_SUPPRESSED = 2,
    NUC_FLAG_NO_NORM2_SUM = 4,
    NUC_FLAG_NO_SUM = 8,
};

// Bits of TNuclide::type (DB_RESULTS_NUC.TYPE).
enum { NUC_TYPE_METHOD = 1, NUC_TYPE_IDENTIFIED = 2 };

struct TNuclide {
    wxString name;        // DB_METHODS_NUC.NAME, or the library's name of an identified nuclide
    wxString nuclideName; // catalogue name DB_NUCLIDES.NAME
    int type = NUC_TYPE_METHOD;
    float activity = 0.0f;
    float activitySd = 0.0f;
    int metNucId = 0; // 0 for a nuclide found only by the identification
    float detectionLimit = 0.0f;
    float alarmLimit = 0.0f;
    float alarmLimit2 = 0.0f;
    float alarmLimit3 = 0.0f;
    float normIndex = 0.0f;
    float norm2Index = 0.0f;
    float halfLife = 0.0f;
    int halfLifeUnit = 0; // unit code of QA_get_activity
    int prec = 0;
    bool belowDet = false;
    bool overLimit = false;
    bool inSum = false;
    bool inNormSum = false;
    bool inNorm2Sum = false;
    bool suppressed = false;
    wxString units;
    roi_list_t rois{}; // channels and colour numbers, at most LSQ_MAX_ROIS
};

// One DB_METHODS_NUC row as read; nullable columns keep their NULL.
struct TMethodNucRow {
    wxString name;
    int nucId = 0;
    int id = 0;
    std::optional<float> detectionLimit, alarmLimit, alarmLimit2, alarmLimit3;
    std::optional<int> prec;
    wxString units;
    std::optional<int> flags;
    std::optional<float> sumNormIndex, sum2NormIndex;
};

// The record of a method nuclide from its row (regions and catalogue values
// are added by the preparation).
TNuclide MakeMethodNuclide(const TMethodNucRow &row);

// Owning array with value semantics: copies copy every record.
class TNuclides {
public:
    void Add(const TNuclide &record, size_t count = 1) { items_.insert(items_.end(), count, record); }
    void Insert(const TNuclide &record, size_t index, size_t count = 1);
    void RemoveAt(size_t index, size_t count = 1);
    // Position of that very element (not an equal one), or -1.
    int Index(const TNuclide &record, bool fromEnd = false) const;
    void DoEmpty() { items_.clear(); }
    void Clear() { items_.clear(); }
    size_t GetCount() const { return items_.size(); }
    size_t size() const { return items_.size(); }
    bool IsEmpty() const { return items_.empty(); }
    TNuclide &operator[](size_t i) { return items_.at(i); }
    const TNuclide &operator[](size_t i) const { return items_.at(i); }
    TNuclide &Item(size_t i) { return items_.at(i); }
    const TNuclide &Item(size_t i) const { return items_.at(i); }
    std::vector<TNuclide>::iterator begin() { return items_.begin(); }
    std::vector<TNuclide>::iterator end() { return items_.end(); }
    std::vector<TNuclide>::const_iterator begin() const { return items_.begin(); }
    std::vector<TNuclide>::const_iterator end() const { return items_.end(); }

private:
    std::vector<TNuclide> items_;
};

// A live run starts with every method nuclide below detection and under its limits.
void MarkRunStart(TNuclides *nuclides);
