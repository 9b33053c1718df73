// The structure of the laboratory database as data: the statements that build
// a new database at version 4098 and the steps of the upgrade ladder up to the
// current version, each as groups of statements that end in a commit.
#pragma once

#include <string>
#include <vector>

// Version of a database just built by the base statements, and the only
// version the program works with.
constexpr int DB_VERSION_INITIAL = 4098;
constexpr int DB_VERSION_CURRENT = 4109;

// Statements that are executed in one transaction and committed together.
struct TSchemaGroup {
    std::vector<std::string> statements;
};

// One rung of the ladder: raises a database from `from` to `from + 1`.
struct TLadderStep {
    int from;
    std::vector<TSchemaGroup> groups;
};

// Lets every account end its own attachments (Firebird ends no other
// account's for an ordinary one): a lost attachment that may still commit is
// ended before its sample is stored again. No structure changes with it.
constexpr const char *kEndAttachmentGrant = "GRANT DELETE ON MON$ATTACHMENTS TO PUBLIC";

// Names of the tables in the order in which the base builds them (also the
// order of their grants), and of the generators in creation order.
const std::vector<std::string> &SchemaBaseTableNames();
const std::vector<std::string> &SchemaBaseGeneratorNames();
// Every generator of the current version (the base ones and SAMPLE_STRINGS_ID).
const std::vector<std::string> &SchemaAllGeneratorNames();
// Every table of the current version.
const std::vector<std::string> &SchemaAllTableNames();

// The base (version 4098), as the groups run before and after the version row
// is written: domains; generators; one group per table.
std::vector<TSchemaGroup> SchemaBaseGroupsBeforeVersionRow();
// The procedure; the indexes, one group each; the grants, one group.
std::vector<TSchemaGroup> SchemaBaseGroupsAfterVersionRow();

constexpr const char *SCHEMA_INSERT_VERSION_ROW = "INSERT INTO DB_VERSION (VERSION,CREATE_DATE) VALUES(?,?)";

// The ladder step that starts at `from`; null outside 4098..4108.
const TLadderStep *SchemaLadderStep(int from);

// Grant of a generator's use to every user (Firebird 3 checks it on GEN_ID).
std::string SchemaGeneratorGrant(const std::string &generator);

// True when `name` may be spliced into DDL as a column name: a letter, then
// letters, digits or underscores, 31 characters at most.
bool IsValidSqlIdentifier(const std::string &name);

// The column of DB_SAMPLES that belongs to a sample-description field of type
// recType (0 integer, 1 real, 2 string of maxLength characters, 3 weight).
// Empty when the name, the type or the length is not acceptable.
std::string SampleColumnAddStatement(const std::string &name, int recType, int maxLength);
std::string SampleColumnDropStatement(const std::string &name);
