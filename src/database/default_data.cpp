// TZolDatabase::CreateTemplates: writes the default data of a new database in
// one transaction, from the tables of default_data_tables.cpp.
#include "database/zol_database.h"

#include "database/default_data.h"
#include "fbkit/ibpp.h"

#include <wx/intl.h>

#include <array>

namespace {

// Looks the catalogue key up in the current translation and hands it over as UTF-8, the charset
// the connection below is opened with; a key with no translation comes back unchanged, so the
// English text is stored.
std::string Translated(const char *key)
{
    return wx2std(wxGetTranslation(wxString::FromUTF8(key)), &wxConvUTF8);
}

} // namespace

// Writes the rows in dependency order, so every foreign key points at a row already inserted.
// Vectors kept parallel to the default tables map a table index to the id the generator gave that
// row. All rows share one transaction, and a failure is reported through ErrorOutput rather than
// thrown.
void TZolDatabase::CreateTemplates(bool steel, bool dust, bool geological)
{
    // Marked before connecting, so the mark stands even when the connection or an insert later
    // fails.
    NoteWriting();
    try {
        IBPP::Database db = NewDatabaseObject("UTF8", "");
        db->Connect();
        EndIfGivenUp(db);
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        // One blob object serves every correction and template row; each LoadBlobFromFile refills
        // it before its row is executed.
        IBPP::Blob blob = IBPP::BlobFactory(db, tr);
        tr->Start();

        // nuclideIds[i] is the id of DefaultNuclides()[i], and the ROI and method-nuclide rows
        // translate their table index through it.
        std::vector<int> nuclideIds;
        st->Prepare(DEF_SQL_NUCLIDE);
        for (const TDefNuclide &n : DefaultNuclides()) {
            // Each row takes its own id from the NUCLIDE_ID generator before the insert, and the
            // same id is remembered for the rows that refer to it.
            int id = GetId(db, wxT("NUCLIDE_ID"), nullptr);
            st->Set(1, int32_t(id));
            st->Set(2, Translated(n.name));
            st->Set(3, n.halfLife);
            st->Set(4, int32_t(n.unit));
            st->Execute();
            nuclideIds.push_back(id);
        }

        st->Prepare(DEF_SQL_ROI);
        for (const TDefRoi &r : DefaultRois()) {
            st->Set(1, int32_t(GetId(db, wxT("ROI_ID"), nullptr)));
            // r.nuclide is a table position: {RA226, 130, 400} has nuclide 2, so NUC_ID becomes
            // nuclideIds[2], the id just given to Ra-226.
            st->Set(2, int32_t(nuclideIds[r.nuclide]));
            st->Set(3, r.lo);
            st->Set(4, r.hi);
            st->Execute();
        }

        // fieldIds[i] is the id of DefaultSampleFields()[i]; the method-field links and the
        // correction row look fields up through it.
        std::vector<int> fieldIds;
        st->Prepare(DEF_SQL_FIELD);
        for (const TDefSampleField &f : DefaultSampleFields()) {
            int id = GetId(db, wxT("SAMPLE_DESC_ID"), nullptr);
            st->Set(1, int32_t(id));
            // The name stays untranslated because it doubles as the DB_SAMPLES column name.
            st->Set(2, std::string(f.name));
            st->Set(3, Translated(f.description));
            st->Set(4, int32_t(f.recType));
            st->Set(5, int32_t(f.mini));
            st->Set(6, int32_t(f.maxi));
            st->Set(7, f.minf);
            st->Set(8, f.maxf);
            // PRECF and MAXS are written as 0 and DESFS as an empty string for every default
            // field.
            st->Set(9, int32_t(0));
            st->Set(10, int32_t(0));
            st->Set(11, std::string());
            st->Set(12, int32_t(f.flags));
            st->Execute();
            fieldIds.push_back(id);
        }

        // The columns appear with the commit, together with the rows.
        for (const std::string &sql : DefaultSampleColumnStatements())
            st->Execute(sql);

        const std::vector<TDefMethod> &methods = DefaultMethods();
        // Indexed by method position, in the order steel, dust, geological of DefaultMethods(), so
        // that list holds at most three entries for these 3-element arrays.
        const std::array<bool, 3> chosen = {steel, dust, geological};

        // An unchosen method keeps 0 here, but every later loop skips the same m, so that 0 never
        // reaches a row.
        std::array<int, 3> methodIds = {0, 0, 0};
        st->Prepare(DEF_SQL_METHOD);
        for (size_t m = 0; m < methods.size(); ++m) {
            if (!chosen[m])
                continue;
            const TDefMethod &d = methods[m];
            methodIds[m] = GetId(db, wxT("METHOD_ID"), nullptr);
            st->Set(1, int32_t(methodIds[m]));
            st->Set(2, Translated(d.name));
            st->Set(3, Translated(d.description));
            st->Set(4, int32_t(d.geometry));
            st->Set(5, int32_t(d.measurePeriod));
            st->Set(6, int32_t(d.bgMeasurePeriod));
            st->Set(7, int32_t(d.lsqAnalysis));
            st->Set(8, int32_t(d.peakAnalysis));
            st->Set(9, int32_t(d.massActivity));
            st->Set(10, int32_t(d.hasLimits));
            st->Set(11, int32_t(d.flags));
            st->Execute();
        }

        // methodNuclideIds[m] lists the DB_METHODS_NUC ids in the order of methods[m].nuclides;
        // the activity rows pair them with standards by position.
        std::array<std::vector<int>, 3> methodNuclideIds;
        st->Prepare(DEF_SQL_METHOD_NUCLIDE);
        for (size_t m = 0; m < methods.size(); ++m) {
            if (!chosen[m])
                continue;
            for (const TDefMethodNuclide &n : methods[m].nuclides) {
                // The method-nuclide ids are drawn from the NUCLIDE_ID generator, the same one the
                // DB_NUCLIDES rows used.
                int id = GetId(db, wxT("NUCLIDE_ID"), nullptr);
                st->Set(1, int32_t(id));
                st->Set(2, int32_t(methodIds[m]));
                st->Set(3, int32_t(nuclideIds[n.nuclide]));
                st->Set(4, n.detectionLimit);
                st->Set(5, n.alarmLimit);
                st->Set(6, Translated(n.units));
                st->Set(7, int32_t(n.prec));
                st->Set(8, Translated(n.name));
                st->Execute();
                methodNuclideIds[m].push_back(id);
            }
        }

        std::array<std::vector<int>, 3> standardIds;
        // Every default standard gets these same reference and expiry dates.
        const IBPP::Date refDate(2007, 1, 1), expireDate(2020, 1, 1);
        st->Prepare(DEF_SQL_STANDARD);
        for (size_t m = 0; m < methods.size(); ++m) {
            if (!chosen[m])
                continue;
            for (const TDefStandard &s : methods[m].standards) {
                int id = GetId(db, wxT("ETALON_ID"), nullptr);
                st->Set(1, int32_t(id));
                st->Set(2, int32_t(methodIds[m]));
                st->Set(3, Translated(s.name));
                st->Set(4, Translated(s.description));
                st->Set(5, refDate);
                st->Set(6, expireDate);
                st->Set(7, s.weight);
                st->Execute();
                standardIds[m].push_back(id);
            }
        }

        // Each standard carries activity 1 of the nuclide at its own position.
        st->Prepare(DEF_SQL_STANDARD_ACTIVITY);
        // One row is written per standard and nuclide pair. Dust has 6 standards and 6 nuclides,
        // giving 36 rows of which the 6 diagonal ones have activity 1. Steel gives 1 row and
        // geological gives 16. A standard past the nuclide count would get only zeros.
        for (size_t m = 0; m < methods.size(); ++m) {
            if (!chosen[m])
                continue;
            for (size_t s = 0; s < standardIds[m].size(); ++s)
                for (size_t n = 0; n < methodNuclideIds[m].size(); ++n) {
                    st->Set(1, int32_t(GetId(db, wxT("ET_ACT_ID"), nullptr)));
                    st->Set(2, int32_t(standardIds[m][s]));
                    st->Set(3, int32_t(methodNuclideIds[m][n]));
                    st->Set(4, s == n ? 1.0f : 0.0f);
                    st->Execute();
                }
        }

        // Links each chosen method to its fields in form order, with FLAGS 1. f is a table
        // position, resolved through fieldIds; the link ids come from the SAMPLE_DESC_ID
        // generator.
        st->Prepare(DEF_SQL_METHOD_FIELD);
        for (size_t m = 0; m < methods.size(); ++m) {
            if (!chosen[m])
                continue;
            for (int f : methods[m].fields) {
                st->Set(1, int32_t(GetId(db, wxT("SAMPLE_DESC_ID"), nullptr)));
                st->Set(2, int32_t(methodIds[m]));
                st->Set(3, int32_t(fieldIds[f]));
                st->Set(4, int32_t(1));
                st->Execute();
            }
        }

        // Finds the id of the field named DEF_CORRECTION_FIELD; if no default field has that name,
        // the correction row refers to field 0.
        const std::vector<TDefSampleField> &fields = DefaultSampleFields();
        int correctionField = 0;
        for (size_t f = 0; f < fields.size(); ++f)
            if (std::string(fields[f].name) == DEF_CORRECTION_FIELD)
                correctionField = fieldIds[f];
        st->Prepare(DEF_SQL_CORRECTION);
        for (size_t m = 0; m < methods.size(); ++m) {
            if (!chosen[m] || !methods[m].thicknessCorrection)
                continue;
            // A missing file drops the row without a message.
            if (!LoadBlobFromFile(wxString::FromUTF8(DEF_CORRECTION_FILE), blob))
                continue;
            st->Set(1, int32_t(GetId(db, wxT("REPORT_ID"), nullptr)));
            st->Set(2, int32_t(methodIds[m]));
            st->Set(3, int32_t(correctionField));
            st->Set(4, Translated(DEF_CORRECTION_NAME));
            st->Set(5, blob);
            st->Execute();
        }

        // With language value "en", the folder is "locale/en/reports". A template file
        // "/steel/underlimit.zip" is then read from "locale/en/reports/steel/underlimit.zip".
        const wxString folder =
            wxString::FromUTF8(DefaultTemplateFolder(wx2std(LocaleOption(), &wxConvUTF8)));
        st->Prepare(DEF_SQL_TEMPLATE);
        for (size_t m = 0; m < methods.size(); ++m) {
            if (!chosen[m])
                continue;
            for (const TDefTemplate &t : methods[m].templates) {
                // A missing template file skips only that row, silently, as with the correction
                // file.
                if (!LoadBlobFromFile(folder + wxString::FromUTF8(t.file), blob))
                    continue;
                st->Set(1, int32_t(GetId(db, wxT("REPORT_ID"), nullptr)));
                st->Set(2, int32_t(methodIds[m]));
                st->Set(3, int32_t(t.flag));
                st->Set(4, blob);
                st->Execute();
            }
        }

        // The single commit makes all rows and the four new columns visible together; an exception
        // before it leaves none of them.
        tr->Commit();
    } catch (IBPP::Exception &e) {
        // Nothing was committed: the transaction is rolled back when released.
        ErrorOutput(std2wx(e.what(), &wxConvUTF8));
    }
}
