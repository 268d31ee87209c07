// keywords.cpp - the keyword table of the schema grammar. The table index
// of each keyword is its position here; REVERSE was added after the others
// and keeps its token 1026 at index 18.
#include "schema/include/schemalexan.h"

namespace {

struct Keyword {
  const char *text;
  int token;
};

const Keyword kKeywords[SchemaSymbolTable::kKeywordCount] = {
    {"objectclasses", SCHEMA_TOKEN_OBJECTCLASSES},
    {"NAME", SCHEMA_TOKEN_NAME},
    {"DESC", SCHEMA_TOKEN_DESC},
    {"SUP", SCHEMA_TOKEN_SUP},
    {"AUXILIARY", SCHEMA_TOKEN_AUXILIARY},
    {"MUST", SCHEMA_TOKEN_MUST},
    {"MAY", SCHEMA_TOKEN_MAY},
    {"STRUCTURAL", SCHEMA_TOKEN_STRUCTURAL},
    {"attributetypes", SCHEMA_TOKEN_ATTRIBUTETYPES},
    {"EQUALITY", SCHEMA_TOKEN_EQUALITY},
    {"SYNTAX", SCHEMA_TOKEN_SYNTAX},
    {"SINGLE-VALUE", SCHEMA_TOKEN_SINGLE_VALUE},
    {"USAGE", SCHEMA_TOKEN_USAGE},
    {"NO-USER-MODIFICATION", SCHEMA_TOKEN_NO_USER_MODIFICATION},
    {"ORVAttributetypes", SCHEMA_TOKEN_ORVATTRIBUTETYPES},
    {"ACCESS-CLASS", SCHEMA_TOKEN_ACCESS_CLASS},
    {"DBNAME", SCHEMA_TOKEN_DBNAME},
    {"SUBSTR", SCHEMA_TOKEN_SUBSTR},
    {"REVERSE", SCHEMA_TOKEN_REVERSE},
    {"ORDERING", SCHEMA_TOKEN_ORDERING},
    {"COLLECTIVE", SCHEMA_TOKEN_COLLECTIVE},
    {"OBSOLETE", SCHEMA_TOKEN_OBSOLETE},
    {"ABSTRACT", SCHEMA_TOKEN_ABSTRACT},
    {"LENGTH", SCHEMA_TOKEN_LENGTH},
    {"APPROX", SCHEMA_TOKEN_APPROX},
};

} // namespace

SchemaSymbolTable::SchemaSymbolTable() {
  for (const Keyword &k : kKeywords)
    insertValue(std::string(k.text), k.token, true);
}

SchemaSymbolTable::~SchemaSymbolTable() = default;
