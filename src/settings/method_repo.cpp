/*
 * Maps the method settings tables to plain records for the page: DB_METHODS, the links to
 * description fields, method nuclides, standards and their activities. It uses parameterised
 * Firebird SQL through the client kit. Each public function builds a Work, which starts one
 * transaction and one reusable statement, runs its queries one after another on that statement,
 * and commits at the end. Re-preparing w.st drops the previous result set, so functions finish
 * reading one query (often into a vector or set) before issuing the next. The column order in the
 * SQL texts and the fixed parameter numbers in the read and set helpers must stay in step.
 */
#include "settings/method_repo.h"

#include "database/zol_database.h"
#include "settings/method_texts.h"

#include <wx/intl.h>

#include <set>

namespace {

// The 23 columns shared by the select, insert and update texts: 2 texts, 9 integers, then four
// triples of limits. ReadMethodColumns and SetMethodColumns walk them in exactly this order, so a
// column added here must also go into both helpers and into kUpdateMethod.
constexpr const char *kMethodColumns =
    "NAME,DESCRIPTION,GEOMETRY,MEASURE_PERIOD,BG_MEASURE_PERIOD,LSQ_ANALYSIS,MASS_ACTIVITY,HAS_LIMITS,CHECK_SUMM_ACT,"
    "CHECK_SUMM_NORM_ACT,CHECK_SUMM2_NORM_ACT,SUMM_ACT_LIMIT,SUMM_ACT_LIMIT2,SUMM_ACT_LIMIT3,SUMM2_ACT_LIMIT,"
    "SUMM2_ACT_LIMIT2,SUMM2_ACT_LIMIT3,SUMM_NORM_ACT_LIMIT,SUMM_NORM_ACT_LIMIT2,SUMM_NORM_ACT_LIMIT3,"
    "SUMM2_NORM_ACT_LIMIT,SUMM2_NORM_ACT_LIMIT2,SUMM2_NORM_ACT_LIMIT3";

// ID comes first, so ForEachMethod reads the record's columns from column 2 on.
const std::string kSelectMethods = std::string("SELECT ID,") + kMethodColumns + " FROM DB_METHODS";
const std::string kSelectMethod = std::string("SELECT ") + kMethodColumns + " FROM DB_METHODS WHERE ID = ?";
// The generator supplies the ID and RETURNING hands it back as a one-row result; the 23
// placeholders follow kMethodColumns.
const std::string kInsertMethod = std::string("INSERT INTO DB_METHODS (ID,") + kMethodColumns +
                                  ") VALUES(GEN_ID(METHOD_ID,1),?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) "
                                  "RETURNING ID";
// Written out separately, but its 23 assignments follow kMethodColumns, so SetMethodColumns fills
// parameters 1 to 23 and the ID is parameter 24.
constexpr const char *kUpdateMethod =
    "UPDATE DB_METHODS SET NAME=?,DESCRIPTION=?,GEOMETRY=?,MEASURE_PERIOD=?,BG_MEASURE_PERIOD=?,LSQ_ANALYSIS=?,"
    "MASS_ACTIVITY=?,HAS_LIMITS=?,CHECK_SUMM_ACT=?,CHECK_SUMM_NORM_ACT=?,CHECK_SUMM2_NORM_ACT=?,SUMM_ACT_LIMIT=?,"
    "SUMM_ACT_LIMIT2=?,SUMM_ACT_LIMIT3=?,SUMM2_ACT_LIMIT=?,SUMM2_ACT_LIMIT2=?,SUMM2_ACT_LIMIT3=?,"
    "SUMM_NORM_ACT_LIMIT=?,SUMM_NORM_ACT_LIMIT2=?,SUMM_NORM_ACT_LIMIT3=?,SUMM2_NORM_ACT_LIMIT=?,"
    "SUMM2_NORM_ACT_LIMIT2=?,SUMM2_NORM_ACT_LIMIT3=? WHERE ID=?";
constexpr const char *kUpdateLibrary = "UPDATE DB_METHODS SET NUC_LIB=? WHERE ID=?";

// The correlated subselect turns each link's SAMPLE_DESC_ID into the field's upper-case name; rows
// come in link-ID order.
constexpr const char *kSelectFields =
    "SELECT ID,(SELECT UPPER(NAME) FROM DB_SAMPLE_DESCRIPTION A WHERE A.ID = B.SAMPLE_DESC_ID),FLAGS FROM "
    "DB_METHODS_SAMPLE_DESC B WHERE MET_ID=? ORDER BY ID";
constexpr const char *kHeldFields = "SELECT SAMPLE_DESC_ID FROM DB_METHODS_SAMPLE_DESC WHERE MET_ID=?";
constexpr const char *kAllFields = "SELECT ID,UPPER(NAME) FROM DB_SAMPLE_DESCRIPTION";
constexpr const char *kInsertField = "INSERT INTO DB_METHODS_SAMPLE_DESC (ID,MET_ID,SAMPLE_DESC_ID,FLAGS) "
                                     "VALUES(GEN_ID(SAMPLE_DESC_ID,1),?,?,?)";

// Column 3 is the nuclide list's name from a subselect and NUC_ID is column 13, the layout
// ReadMetNucColumns expects; kSelectMetNuc differs only in filtering by the row's own ID.
constexpr const char *kSelectMetNucs =
    "SELECT ID,NAME,(SELECT NAME FROM DB_NUCLIDES WHERE ID = NUC.NUC_ID),DETECTION_LIMIT,ALARM_LIMIT,ALARM_LIMIT2,"
    "ALARM_LIMIT3,UNITS,PREC,FLAGS,SUMM_NORM_INDEX,SUMM2_NORM_INDEX,NUC_ID FROM DB_METHODS_NUC NUC WHERE MET_ID=?";
constexpr const char *kSelectMetNuc =
    "SELECT ID,NAME,(SELECT NAME FROM DB_NUCLIDES WHERE ID = NUC.NUC_ID),DETECTION_LIMIT,ALARM_LIMIT,ALARM_LIMIT2,"
    "ALARM_LIMIT3,UNITS,PREC,FLAGS,SUMM_NORM_INDEX,SUMM2_NORM_INDEX,NUC_ID FROM DB_METHODS_NUC NUC WHERE ID=?";
constexpr const char *kHeldNuclides = "SELECT NUC_ID FROM DB_METHODS_NUC WHERE MET_ID=?";
constexpr const char *kAllNuclides = "SELECT ID,NAME FROM DB_NUCLIDES";
constexpr const char *kCountMetNucs = "SELECT COUNT(*) FROM DB_METHODS_NUC WHERE MET_ID=?";
// Counts regions of interest over the method's nuclide rows except one; the join counts a
// nuclide's regions once per method row that holds it.
constexpr const char *kMethodRegions = "SELECT COUNT(*) FROM DB_ROIS R JOIN DB_METHODS_NUC N ON R.NUC_ID = N.NUC_ID "
                                       "WHERE N.MET_ID=? AND N.ID<>?";
constexpr const char *kNuclideRegions = "SELECT COUNT(*) FROM DB_ROIS WHERE NUC_ID=?";
constexpr const char *kMetNucMethod = "SELECT MET_ID FROM DB_METHODS_NUC WHERE ID=?";
// Twelve placeholders: NAME, MET_ID, NUC_ID, then the nine values SetMetNucColumns binds from
// parameter 4.
constexpr const char *kInsertMetNuc =
    "INSERT INTO DB_METHODS_NUC "
    "(ID,NAME,MET_ID,NUC_ID,DETECTION_LIMIT,ALARM_LIMIT,ALARM_LIMIT2,ALARM_LIMIT3,UNITS,PREC,"
    "FLAGS,SUMM_NORM_INDEX,SUMM2_NORM_INDEX) VALUES(GEN_ID(NUCLIDE_ID,1),?,?,?,?,?,?,?,?,?,?,?,?) RETURNING ID";
// NAME and NUC_ID are parameters 1 and 2, SetMetNucColumns fills 3 to 11, and the row ID is 12.
constexpr const char *kUpdateMetNuc =
    "UPDATE DB_METHODS_NUC SET NAME=?,NUC_ID=?,DETECTION_LIMIT=?,ALARM_LIMIT=?,ALARM_LIMIT2=?,ALARM_LIMIT3=?,UNITS=?,"
    "PREC=?,FLAGS=?,SUMM_NORM_INDEX=?,SUMM2_NORM_INDEX=? WHERE ID=?";

// Without ORDER BY the activity columns follow the server's row order; StandardActivities lines
// activities up with whatever order this returns.
constexpr const char *kStandardColumns =
    "SELECT ID,(SELECT NAME FROM DB_NUCLIDES A WHERE A.ID = B.NUC_ID) FROM DB_METHODS_NUC B WHERE MET_ID=?";
constexpr const char *kSelectStandards =
    "SELECT ID,NAME,DESCRIPTION,REF_DATE,EXPIRE_DATE,WEIGHT FROM DB_ETALONS WHERE MET_ID=? ORDER BY ID";
constexpr const char *kSelectStandard =
    "SELECT NAME,DESCRIPTION,REF_DATE,EXPIRE_DATE,WEIGHT FROM DB_ETALONS WHERE ID=?";
// Half-life and unit come from the nuclide list through the method nuclide, for computing the
// activity's decay.
constexpr const char *kSelectActivities =
    "SELECT C.ID,C.MET_NUC_ID,C.ACTIVITY,A.HALF_LIFE,A.UNIT FROM DB_ET_ACTIVITY C JOIN DB_METHODS_NUC B ON B.ID = "
    "C.MET_NUC_ID JOIN DB_NUCLIDES A ON A.ID = B.NUC_ID WHERE C.ET_ID=?";
constexpr const char *kCountStandards = "SELECT COUNT(*) FROM DB_ETALONS WHERE MET_ID=?";
// Draws the next ETALON_ID on its own, so the ID is known before the standard row and its activity
// rows are written.
constexpr const char *kNewStandardId = "SELECT GEN_ID(ETALON_ID,1) FROM RDB$DATABASE";
constexpr const char *kInsertStandard =
    "INSERT INTO DB_ETALONS (ID,MET_ID,NAME,DESCRIPTION,REF_DATE,EXPIRE_DATE,WEIGHT) VALUES(?,?,?,?,?,?,?)";
constexpr const char *kInsertActivity =
    "INSERT INTO DB_ET_ACTIVITY (ID,ET_ID,MET_NUC_ID,ACTIVITY) VALUES(GEN_ID(ET_ACT_ID,1),?,?,?)";
constexpr const char *kUpdateStandard =
    "UPDATE DB_ETALONS SET NAME=?,DESCRIPTION=?,REF_DATE=?,EXPIRE_DATE=?,WEIGHT=? WHERE ID=?";
constexpr const char *kUpdateActivity = "UPDATE DB_ET_ACTIVITY SET ACTIVITY=? WHERE ID=?";
constexpr const char *kMoveStandard = "UPDATE DB_ETALONS SET ID=? WHERE ID = ?";
// Kinds 0 and 1 name the standard; kind 2 holds a method's ID in ET_ID.
constexpr const char *kMoveCalibrations =
    "UPDATE DB_CALIBRATIONS SET ET_ID=? WHERE ET_ID=? AND (BG_FLAG = 0 OR BG_FLAG = 1)";

// Text travels as UTF-8 in both directions: Utf8 for parameters, Text for result columns.
std::string Utf8(const wxString &s)
{
    return wx2std(s, &wxConvUTF8);
}

// Text, Int and Float each read into a fresh local that starts empty or 0 and return that local.
wxString Text(IBPP::Statement &st, int col)
{
    std::string s;
    st->Get(col, s);
    return std2wx(s, &wxConvUTF8);
}

int Int(IBPP::Statement &st, int col)
{
    int32_t v = 0;
    st->Get(col, v);
    return v;
}

float Float(IBPP::Statement &st, int col)
{
    float v = 0;
    st->Get(col, v);
    return v;
}

// Owns one transaction, started at construction, and one statement bound to it. Each query of a
// public function goes through st by re-preparing it, which ends any open result set. Commit ends
// the transaction.
struct Work {
    explicit Work(IBPP::Database db) : db(db), tr(IBPP::TransactionFactory(db))
    {
        tr->Start();
        st = IBPP::StatementFactory(db, tr);
    }
    void Commit() { tr->Commit(); }
    // Runs a query with one integer parameter on the shared statement and returns its first
    // column, or 0 when no row comes back.
    int Count(const char *sql, int id)
    {
        st->Prepare(sql);
        st->Set(1, int32_t(id));
        st->Execute();
        int n = 0;
        if (st->Fetch())
            n = Int(st, 1);
        return n;
    }
    IBPP::Database db;
    IBPP::Transaction tr;
    IBPP::Statement st;
};

// Columns from `first` on, in the order of kMethodColumns.
void ReadMethodColumns(IBPP::Statement &st, int first, TMethodRecord *r)
{
    // c advances once per column. With first = 2 the name is column 2, the nine integers are 4 to
    // 12, and the twelve limits are 13 to 24, read as summAct, summ2Act, summNormAct, then
    // summ2NormAct, three each.
    int c = first;
    r->name = Text(st, c++);
    r->description = Text(st, c++);
    r->geometry = Int(st, c++);
    r->measurePeriod = Int(st, c++);
    r->bgMeasurePeriod = Int(st, c++);
    r->lsqAnalysis = Int(st, c++);
    r->massActivity = Int(st, c++);
    r->hasLimits = Int(st, c++);
    r->checkSummAct = Int(st, c++);
    r->checkSummNormAct = Int(st, c++);
    r->checkSumm2NormAct = Int(st, c++);
    for (float *limits : {r->summActLimit, r->summ2ActLimit, r->summNormActLimit, r->summ2NormActLimit})
        for (int i = 0; i < 3; ++i)
            limits[i] = Float(st, c++);
}

// Binds parameters 1 to 23 in kMethodColumns order; a caller adds any further parameter, such as
// an update's ID at 24.
void SetMethodColumns(IBPP::Statement &st, const TMethodRecord &r)
{
    int c = 1;
    st->Set(c++, Utf8(r.name));
    st->Set(c++, Utf8(r.description));
    for (int v : {r.geometry, r.measurePeriod, r.bgMeasurePeriod, r.lsqAnalysis, r.massActivity, r.hasLimits,
                  r.checkSummAct, r.checkSummNormAct, r.checkSumm2NormAct})
        st->Set(c++, int32_t(v));
    for (const float *limits : {r.summActLimit, r.summ2ActLimit, r.summNormActLimit, r.summ2NormActLimit})
        for (int i = 0; i < 3; ++i)
            st->Set(c++, limits[i]);
}

// Saves the bytes as a blob through a second statement in the caller's transaction. This leaves
// w.st alone, and the library is committed or lost together with the method row.
void WriteLibrary(Work &w, int id, const std::vector<unsigned char> &library)
{
    IBPP::Statement st = IBPP::StatementFactory(w.db, w.tr);
    st->Prepare(kUpdateLibrary);
    IBPP::Blob blob = IBPP::BlobFactory(w.db, w.tr);
    blob->Save(std::string(library.begin(), library.end()));
    st->Set(1, blob);
    st->Set(2, int32_t(id));
    st->Execute();
}

// Fixed column numbers of kSelectMetNucs and kSelectMetNuc; column 1, the row ID, is left to the
// caller.
void ReadMetNucColumns(IBPP::Statement &st, TMetNucRecord *r)
{
    r->name = Text(st, 2);
    r->nuclideName = Text(st, 3);
    r->detectionLimit = Float(st, 4);
    for (int i = 0; i < 3; ++i)
        r->alarmLimit[i] = Float(st, 5 + i);
    r->units = Text(st, 8);
    r->prec = Int(st, 9);
    r->flags = Int(st, 10);
    r->summNormIndex = Float(st, 11);
    r->summ2NormIndex = Float(st, 12);
    r->nucId = Int(st, 13);
}

// Only the four answer bits are ever stored.
int StoredFlags(int flags)
{
    // Keeps bits 0 to 3, e.g. 0x13 is stored as 3.
    return flags & 15;
}

// Re-prepares w.st, so it must run before another fetch loop on that statement, never inside one.
std::vector<TMethodNuclideRef> StandardColumns(Work &w, int metId)
{
    std::vector<TMethodNuclideRef> cols;
    w.st->Prepare(kStandardColumns);
    w.st->Set(1, int32_t(metId));
    w.st->Execute();
    while (w.st->Fetch()) {
        TMethodNuclideRef r;
        r.metNucId = Int(w.st, 1);
        r.nuclideName = Text(w.st, 2);
        cols.push_back(r);
    }
    return cols;
}

// One entry per column; activity rows matched by MET_NUC_ID.
std::vector<TStandardActivity> StandardActivities(Work &w, int etId, const std::vector<TMethodNuclideRef> &cols)
{
    // Every column gets an entry up front with id at its default -1 and activity 0. The result
    // therefore always has cols.size() entries in column order, filled only where a row matches.
    std::vector<TStandardActivity> acts(cols.size());
    for (size_t i = 0; i < cols.size(); ++i) {
        acts[i].metNucId = cols[i].metNucId;
        acts[i].nuclideName = cols[i].nuclideName;
    }
    w.st->Prepare(kSelectActivities);
    w.st->Set(1, int32_t(etId));
    w.st->Execute();
    while (w.st->Fetch()) {
        const int metNucId = Int(w.st, 2);
        for (TStandardActivity &a : acts) {
            // The a.id < 0 test lets only the first activity row per nuclide fill an entry. E.g.
            // with columns for MET_NUC_IDs 7 and 9 and a row only for 9, entry 0 keeps id -1 and
            // entry 1 takes the row.
            if (a.metNucId == metNucId && a.id < 0) {
                a.id = Int(w.st, 1);
                a.activity = Float(w.st, 3);
                a.halfLife = Float(w.st, 4);
                a.unit = Int(w.st, 5);
                break;
            }
        }
    }
    return acts;
}

void ReadStandardColumns(IBPP::Statement &st, int first, TStandardRecord *r)
{
    r->name = Text(st, first);
    r->description = Text(st, first + 1);
    // Get writes the dates straight into the record rather than through a fresh local, so they are
    // cleared first.
    r->refDate.Clear();
    r->expireDate.Clear();
    st->Get(first + 2, r->refDate);
    st->Get(first + 3, r->expireDate);
    r->weight = Float(st, first + 4);
}

// Binds five parameters from first: name, description, both dates and weight. kInsertStandard uses
// first = 3, and kUpdateStandard uses first = 1 with the ID at 6.
void SetStandardColumns(IBPP::Statement &st, int first, const TStandardRecord &r)
{
    st->Set(first, Utf8(r.name));
    st->Set(first + 1, Utf8(r.description));
    st->Set(first + 2, r.refDate);
    st->Set(first + 3, r.expireDate);
    st->Set(first + 4, r.weight);
}

// Uses its own statement in the caller's transaction, so the loops that call it never disturb
// w.st.
void InsertActivity(Work &w, int etId, const TStandardActivity &a)
{
    IBPP::Statement st = IBPP::StatementFactory(w.db, w.tr);
    st->Prepare(kInsertActivity);
    st->Set(1, int32_t(etId));
    st->Set(2, int32_t(a.metNucId));
    st->Set(3, a.activity);
    st->Execute();
}

// GEN_ID gives a 64-bit value, narrowed to int here; the result is 0 if no row is fetched.
int NewStandardId(Work &w)
{
    w.st->Prepare(kNewStandardId);
    w.st->Execute();
    int64_t id = 0;
    if (w.st->Fetch())
        w.st->Get(1, id);
    return int(id);
}

} // namespace

// Maps a refusal code to its translated message; METHOD_REPO_OK and any unknown code give an empty
// string.
wxString MethodRepoMessage(int code)
{
    switch (code) {
    case METHOD_REPO_TOO_MANY_NUCLIDES: return _("A method cannot have more than 20 nuclides!");
    case METHOD_REPO_TOO_MANY_STANDARDS: return _("A method cannot have more than 20 etalons!");
    case METHOD_REPO_TOO_MANY_REGIONS:
        return _("The nuclides of a method cannot have more than 50 regions of interest!");
    default: return wxString();
    }
}

// The callback runs while the cursor is open, once per method, with the ID from column 1; the
// commit comes after the last row.
void ForEachMethod(IBPP::Database db, const std::function<void(int, const TMethodRecord &)> &row)
{
    Work w(db);
    w.st->Prepare(kSelectMethods);
    w.st->Execute();
    while (w.st->Fetch()) {
        TMethodRecord r;
        r.lsqAnalysis = 0;
        r.measurePeriod = r.bgMeasurePeriod = 0;
        ReadMethodColumns(w.st, 2, &r);
        row(Int(w.st, 1), r);
    }
    w.Commit();
}

// *rec is assigned only when a row is found, so on false the caller's record is unchanged.
bool ReadMethod(IBPP::Database db, int id, TMethodRecord *rec)
{
    Work w(db);
    w.st->Prepare(kSelectMethod);
    w.st->Set(1, int32_t(id));
    w.st->Execute();
    bool found = false;
    if (w.st->Fetch()) {
        TMethodRecord r;
        r.lsqAnalysis = 0;
        r.measurePeriod = r.bgMeasurePeriod = 0;
        ReadMethodColumns(w.st, 1, &r);
        *rec = r;
        found = true;
    }
    w.Commit();
    return found;
}

// The ID comes from the insert's RETURNING row and stays 0 if none is fetched. A given library is
// written in the same transaction before the commit.
int InsertMethod(IBPP::Database db, const TMethodRecord &rec, const std::vector<unsigned char> *library)
{
    Work w(db);
    w.st->Prepare(kInsertMethod);
    SetMethodColumns(w.st, rec);
    w.st->Execute();
    int id = 0;
    if (w.st->Fetch())
        id = Int(w.st, 1);
    if (library)
        WriteLibrary(w, id, *library);
    w.Commit();
    return id;
}

// The ID is parameter 24, after the 23 columns bound by SetMethodColumns; a null library leaves
// NUC_LIB as it was.
void UpdateMethod(IBPP::Database db, int id, const TMethodRecord &rec, const std::vector<unsigned char> *library)
{
    Work w(db);
    w.st->Prepare(kUpdateMethod);
    SetMethodColumns(w.st, rec);
    w.st->Set(24, int32_t(id));
    w.st->Execute();
    if (library)
        WriteLibrary(w, id, *library);
    w.Commit();
}

void DeleteMethod(IBPP::Database db, int id)
{
    Work w(db);
    w.st->Prepare("DELETE FROM DB_METHODS WHERE ID = ?");
    w.st->Set(1, int32_t(id));
    w.st->Execute();
    w.Commit();
}

// bytes is cleared first, so a false return leaves it empty. A NULL NUC_LIB is tested before a
// blob is opened.
bool ReadMethodLibrary(IBPP::Database db, int id, std::vector<unsigned char> *bytes)
{
    bytes->clear();
    Work w(db);
    w.st->Prepare("SELECT NUC_LIB FROM DB_METHODS WHERE ID=?");
    w.st->Set(1, int32_t(id));
    w.st->Execute();
    bool found = false;
    if (w.st->Fetch() && !w.st->IsNull(1)) {
        IBPP::Blob blob = IBPP::BlobFactory(w.db, w.tr);
        w.st->Get(1, blob);
        std::string data;
        blob->Load(data);
        bytes->assign(data.begin(), data.end());
        found = true;
    }
    w.Commit();
    return found;
}

void ForEachMethodField(IBPP::Database db, int metId, const std::function<void(int, const wxString &, int)> &row)
{
    Work w(db);
    w.st->Prepare(kSelectFields);
    w.st->Set(1, int32_t(metId));
    w.st->Execute();
    while (w.st->Fetch())
        row(Int(w.st, 1), Text(w.st, 2), Int(w.st, 3));
    w.Commit();
}

// First collects the SAMPLE_DESC_IDs the method already links into a set, then keeps each
// description field not in it. The two queries run one after the other because they share w.st.
std::vector<TOffer> ReadFieldOffer(IBPP::Database db, int metId)
{
    Work w(db);
    std::set<int> held;
    w.st->Prepare(kHeldFields);
    w.st->Set(1, int32_t(metId));
    w.st->Execute();
    while (w.st->Fetch())
        held.insert(Int(w.st, 1));
    std::vector<TOffer> offer;
    w.st->Prepare(kAllFields);
    w.st->Execute();
    while (w.st->Fetch()) {
        const int id = Int(w.st, 1);
        if (!held.count(id))
            offer.push_back({id, Text(w.st, 2)});
    }
    w.Commit();
    return offer;
}

// The link's ID comes from the SAMPLE_DESC_ID generator; flags are stored as given, without
// masking.
void InsertMethodField(IBPP::Database db, int metId, int sampleDescId, int flags)
{
    Work w(db);
    w.st->Prepare(kInsertField);
    w.st->Set(1, int32_t(metId));
    w.st->Set(2, int32_t(sampleDescId));
    w.st->Set(3, int32_t(flags));
    w.st->Execute();
    w.Commit();
}

void DeleteMethodField(IBPP::Database db, int linkId)
{
    Work w(db);
    w.st->Prepare("DELETE FROM DB_METHODS_SAMPLE_DESC WHERE ID = ?");
    w.st->Set(1, int32_t(linkId));
    w.st->Execute();
    w.Commit();
}

// Column 1 is passed to the callback as the method nuclide's row ID; the record takes the
// remaining columns.
void ForEachMethodNuclide(IBPP::Database db, int metId, const std::function<void(int, const TMetNucRecord &)> &row)
{
    Work w(db);
    w.st->Prepare(kSelectMetNucs);
    w.st->Set(1, int32_t(metId));
    w.st->Execute();
    while (w.st->Fetch()) {
        TMetNucRecord r;
        ReadMetNucColumns(w.st, &r);
        row(Int(w.st, 1), r);
    }
    w.Commit();
}

bool ReadMethodNuclide(IBPP::Database db, int id, TMetNucRecord *rec)
{
    Work w(db);
    w.st->Prepare(kSelectMetNuc);
    w.st->Set(1, int32_t(id));
    w.st->Execute();
    bool found = false;
    if (w.st->Fetch()) {
        TMetNucRecord r;
        ReadMetNucColumns(w.st, &r);
        *rec = r;
        found = true;
    }
    w.Commit();
    return found;
}

// With ownNucId > 0 that nuclide is offered first under ownName; since the method already holds
// it, the later list skips it. The held set is read completely before Count and kAllNuclides
// re-prepare w.st. E.g. a method holding nuclides 3 and 5, editing the row of 5, gets 5 first,
// then every nuclide but 3 and 5, with methodNuclides 2.
TNuclideOffer ReadNuclideOffer(IBPP::Database db, int metId, int ownNucId, const wxString &ownName)
{
    Work w(db);
    TNuclideOffer o;
    if (ownNucId > 0)
        o.nuclides.push_back({ownNucId, ownName});
    std::set<int> held;
    w.st->Prepare(kHeldNuclides);
    w.st->Set(1, int32_t(metId));
    w.st->Execute();
    while (w.st->Fetch())
        held.insert(Int(w.st, 1));
    o.methodNuclides = w.Count(kCountMetNucs, metId);
    w.st->Prepare(kAllNuclides);
    w.st->Execute();
    while (w.st->Fetch()) {
        const int id = Int(w.st, 1);
        if (!held.count(id))
            o.nuclides.push_back({id, Text(w.st, 2)});
    }
    w.Commit();
    return o;
}

namespace {

// Adds the regions of the method's nuclides, except row exceptMetNucId, to those of nucId. E.g.
// rows with 20 and 25 regions plus a candidate with 10 give 55. A nucId of 0 or less adds nothing.
int RegionsIn(Work &w, int metId, int exceptMetNucId, int nucId)
{
    w.st->Prepare(kMethodRegions);
    w.st->Set(1, int32_t(metId));
    w.st->Set(2, int32_t(exceptMetNucId));
    w.st->Execute();
    int n = 0;
    if (w.st->Fetch())
        n = Int(w.st, 1);
    if (nucId > 0)
        n += w.Count(kNuclideRegions, nucId);
    return n;
}

// Binds nine parameters from first. Flags pass through StoredFlags, so only bits 0 to 3 reach
// FLAGS.
void SetMetNucColumns(IBPP::Statement &st, int first, const TMetNucRecord &r)
{
    int c = first;
    st->Set(c++, r.detectionLimit);
    for (int i = 0; i < 3; ++i)
        st->Set(c++, r.alarmLimit[i]);
    st->Set(c++, Utf8(r.units));
    st->Set(c++, int32_t(r.prec));
    st->Set(c++, int32_t(StoredFlags(r.flags)));
    st->Set(c++, r.summNormIndex);
    st->Set(c++, r.summ2NormIndex);
}

} // namespace

int CountMethodRegions(IBPP::Database db, int metId, int exceptMetNucId, int nucId)
{
    Work w(db);
    const int n = RegionsIn(w, metId, exceptMetNucId, nucId);
    w.Commit();
    return n;
}

// Both limits are checked before anything is written, and a refusal returns before Commit. The
// nuclide test uses >=, so a method already at METHOD_MAX_NUCLIDES takes no more. The region test
// uses >, so a total equal to METHOD_MAX_REGIONS is accepted. exceptMetNucId is 0 because the new
// row is not stored yet.
int InsertMethodNuclide(IBPP::Database db, int metId, const TMetNucRecord &rec, int *newId)
{
    Work w(db);
    if (w.Count(kCountMetNucs, metId) >= METHOD_MAX_NUCLIDES)
        return METHOD_REPO_TOO_MANY_NUCLIDES;
    if (RegionsIn(w, metId, 0, rec.nucId) > METHOD_MAX_REGIONS)
        return METHOD_REPO_TOO_MANY_REGIONS;
    w.st->Prepare(kInsertMetNuc);
    w.st->Set(1, Utf8(rec.name));
    w.st->Set(2, int32_t(metId));
    w.st->Set(3, int32_t(rec.nucId));
    SetMetNucColumns(w.st, 4, rec);
    w.st->Execute();
    int id = 0;
    if (w.st->Fetch())
        id = Int(w.st, 1);
    w.Commit();
    if (newId)
        *newId = id;
    return METHOD_REPO_OK;
}

// Finds the row's method first. The region check leaves out this row's current regions and adds
// those of the nucId being written, so a change of nuclide is weighed against the method's other
// nuclides. If the row is missing, metId stays 0, the check is skipped and the update matches no
// row.
int UpdateMethodNuclide(IBPP::Database db, int id, const TMetNucRecord &rec)
{
    Work w(db);
    w.st->Prepare(kMetNucMethod);
    w.st->Set(1, int32_t(id));
    w.st->Execute();
    int metId = 0;
    if (w.st->Fetch())
        metId = Int(w.st, 1);
    if (metId > 0 && RegionsIn(w, metId, id, rec.nucId) > METHOD_MAX_REGIONS)
        return METHOD_REPO_TOO_MANY_REGIONS;
    w.st->Prepare(kUpdateMetNuc);
    w.st->Set(1, Utf8(rec.name));
    w.st->Set(2, int32_t(rec.nucId));
    SetMetNucColumns(w.st, 3, rec);
    w.st->Set(12, int32_t(id));
    w.st->Execute();
    w.Commit();
    return METHOD_REPO_OK;
}

void DeleteMethodNuclide(IBPP::Database db, int id)
{
    Work w(db);
    w.st->Prepare("DELETE FROM DB_METHODS_NUC WHERE ID = ?");
    w.st->Set(1, int32_t(id));
    w.st->Execute();
    w.Commit();
}

std::vector<TMethodNuclideRef> ReadStandardColumns(IBPP::Database db, int metId)
{
    Work w(db);
    std::vector<TMethodNuclideRef> cols = StandardColumns(w, metId);
    w.Commit();
    return cols;
}

// Standards are collected into rows before any activities are read, because StandardActivities
// re-prepares w.st and would end the standards cursor. Only then is row called, once per standard
// in ID order.
void ReadStandards(IBPP::Database db, int metId,
                   const std::function<void(const std::vector<TMethodNuclideRef> &)> &columns,
                   const std::function<void(const TEtalonRow &)> &row)
{
    Work w(db);
    const std::vector<TMethodNuclideRef> cols = StandardColumns(w, metId);
    columns(cols);
    std::vector<TEtalonRow> rows;
    w.st->Prepare(kSelectStandards);
    w.st->Set(1, int32_t(metId));
    w.st->Execute();
    while (w.st->Fetch()) {
        TEtalonRow r;
        r.id = Int(w.st, 1);
        ReadStandardColumns(w.st, 2, &r.rec);
        rows.push_back(r);
    }
    for (TEtalonRow &r : rows) {
        r.activities = StandardActivities(w, r.id, cols);
        row(r);
    }
    w.Commit();
}

// out->id and out->activities are filled even when the standard row is missing; rec then keeps its
// default-constructed values.
bool ReadStandardForEdit(IBPP::Database db, int metId, int etId, TEtalonRow *out)
{
    Work w(db);
    const std::vector<TMethodNuclideRef> cols = StandardColumns(w, metId);
    out->id = etId;
    out->rec = TStandardRecord();
    w.st->Prepare(kSelectStandard);
    w.st->Set(1, int32_t(etId));
    w.st->Execute();
    bool found = false;
    if (w.st->Fetch()) {
        ReadStandardColumns(w.st, 1, &out->rec);
        found = true;
    }
    out->activities = StandardActivities(w, etId, cols);
    w.Commit();
    return found;
}

int CountMethodStandards(IBPP::Database db, int metId)
{
    Work w(db);
    const int n = w.Count(kCountStandards, metId);
    w.Commit();
    return n;
}

// The count check comes first and returns before writing. The ID is drawn before the insert so
// each activity row can carry it as ET_ID. Every given activity is inserted whatever its id.
int InsertStandard(IBPP::Database db, int metId, const TStandardRecord &rec,
                   const std::vector<TStandardActivity> &activities, int *newId)
{
    Work w(db);
    if (w.Count(kCountStandards, metId) >= METHOD_MAX_STANDARDS)
        return METHOD_REPO_TOO_MANY_STANDARDS;
    const int id = NewStandardId(w);
    w.st->Prepare(kInsertStandard);
    w.st->Set(1, int32_t(id));
    w.st->Set(2, int32_t(metId));
    SetStandardColumns(w.st, 3, rec);
    w.st->Execute();
    for (const TStandardActivity &a : activities)
        InsertActivity(w, id, a);
    w.Commit();
    if (newId)
        *newId = id;
    return METHOD_REPO_OK;
}

// An activity with id > 0 has only its value updated by its own row ID; one without a row (id -1
// from StandardActivities) is inserted under etId.
void UpdateStandard(IBPP::Database db, int etId, const TStandardRecord &rec,
                    const std::vector<TStandardActivity> &activities)
{
    Work w(db);
    w.st->Prepare(kUpdateStandard);
    SetStandardColumns(w.st, 1, rec);
    w.st->Set(6, int32_t(etId));
    w.st->Execute();
    for (const TStandardActivity &a : activities) {
        if (a.id > 0) {
            IBPP::Statement st = IBPP::StatementFactory(w.db, w.tr);
            st->Prepare(kUpdateActivity);
            st->Set(1, a.activity);
            st->Set(2, int32_t(a.id));
            st->Execute();
        } else {
            InsertActivity(w, etId, a);
        }
    }
    w.Commit();
}

void DeleteStandard(IBPP::Database db, int etId)
{
    Work w(db);
    w.st->Prepare("DELETE FROM DB_ETALONS WHERE ID = ?");
    w.st->Set(1, int32_t(etId));
    w.st->Execute();
    w.Commit();
}

// The generator's new ID is above the standard's old one, so the standard sorts later in
// kSelectStandards' ID order. The standard is renumbered first, then its calibrations of kinds 0
// and 1 are pointed at the new ID in the same transaction.
int MoveStandardDown(IBPP::Database db, int etId)
{
    Work w(db);
    const int id = NewStandardId(w);
    w.st->Prepare(kMoveStandard);
    w.st->Set(1, int32_t(id));
    w.st->Set(2, int32_t(etId));
    w.st->Execute();
    w.st->Prepare(kMoveCalibrations);
    w.st->Set(1, int32_t(id));
    w.st->Set(2, int32_t(etId));
    w.st->Execute();
    w.Commit();
    return id;
}
