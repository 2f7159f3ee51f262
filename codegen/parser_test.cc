// The schema compiler: every diagnostic it raises (with its exact position), the shape it
// reads from the PFC schema, and the echoed schema lines in what it emits.
#include "codegen/parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codegen/emit.h"

namespace qozc {
namespace {

std::string readSource(std::string const& relative) {
  std::string path = std::string(QOZC_SOURCE_DIR) + "/" + relative;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Decl const& declNamed(Schema const& s, std::string const& name) {
  for (Decl const& d : s.decls) {
    if (d.name == name) return d;
  }
  throw std::runtime_error("no declaration " + name);
}

// ---------------------------------------------------------------------------------------
// Bad schemas: one row per diagnostic, with the position it names.

struct BadSchema {
  char const* name;
  char const* text;
  char const* error;
};

#define NS "namespace N;\n"
#define IN_ENTITY(member) NS "entity E {\n" member "\n}\n"
#define IN_ENUM(body) NS "enum C {\n" body "\n}\n"
#define IN_VALUE(member) NS "value V {\n" member "\n}\n"

const BadSchema kBadSchemas[] = {
    // Lexing.
    {"UnterminatedString", NS "value V {\n  s: String8 = \"abc;\n}\n",
     "bad.qoz:3:16: unterminated string"},
    {"UnexpectedCharacter", NS "value V {\n  x: u8 # 1;\n}\n",
     "bad.qoz:3:9: unexpected character '#'"},

    // Declarations.
    {"NoNamespace", "value V {\n}\n", "bad.qoz:1:1: expected 'namespace', found 'value'"},
    {"NoNamespaceName", "namespace ;\n", "bad.qoz:1:11: expected a namespace name, found ';'"},
    {"NoSemicolon", "namespace N\nvalue V {\n}\n", "bad.qoz:2:1: expected ';', found 'value'"},
    {"UnknownDeclaration", NS "struct S {\n}\n",
     "bad.qoz:2:1: expected 'enum', 'value' or 'entity', found 'struct'"},
    {"NoTypeName", NS "value {\n}\n", "bad.qoz:2:7: expected a type name, found '{'"},
    {"NoOpeningBrace", NS "value V;\n", "bad.qoz:2:8: expected '{', found ';'"},
    {"NoClosingBrace", NS "entity E {\n  x: bool;\n", "bad.qoz:4:1: expected '}' to close E"},
    {"DeclaredTwice", NS "value V {\n}\nvalue V {\n}\n", "bad.qoz:4:1: 'V' is declared twice"},
    {"BuiltinName", NS "value Name {\n}\n", "bad.qoz:2:1: 'Name' is a built-in type"},

    // Options.
    {"EmptyOptions", NS "entity E [] {\n}\n", "bad.qoz:2:11: expected an option, found ']'"},
    {"RepeatedOption", NS "entity E [factory, factory] {\n}\n",
     "bad.qoz:2:20: repeated option 'factory'"},
    {"OptionsWithoutComma", NS "entity E [factory newEntity] {\n}\n",
     "bad.qoz:2:19: expected ',', found 'newEntity'"},
    {"UnknownEntityOption", NS "entity E [sorted] {\n}\n",
     "bad.qoz:2:1: E: unknown option 'sorted'"},
    {"EntityOptionOnValue", NS "value V [factory] {\n}\n",
     "bad.qoz:2:1: V: unknown option 'factory'"},
    {"OptionWithValue", NS "entity E [factory = 1] {\n}\n",
     "bad.qoz:2:1: E: option 'factory' takes no value"},
    {"UnknownMemberOption", IN_ENTITY("  x: u8 [sorted];"),
     "bad.qoz:3:3: x: unknown option 'sorted'"},
    {"NoAccessorOnScalar", IN_ENTITY("  x: u8 [noAccessor];"),
     "bad.qoz:3:3: x: unknown option 'noAccessor'"},
    {"NoAccessorOnChildren",
     NS "entity C {\n}\nentity E {\n  children c: Name -> C [noAccessor];\n}\n",
     "bad.qoz:5:3: c: unknown option 'noAccessor'"},
    {"NoAccessorWithValue", IN_ENTITY("  values v: u8 -> bool [noAccessor = 1];"),
     "bad.qoz:3:3: v: option 'noAccessor' takes no value"},
    {"ReversedValuesOnValue", NS "value V [emptyValuesReversed] {\n}\n",
     "bad.qoz:2:1: V: unknown option 'emptyValuesReversed'"},

    // Enumerations.
    {"NoEnumeratorName", IN_ENUM("  = 1;"), "bad.qoz:3:3: expected an enumerator name, found '='"},
    {"NoEnumeratorEquals", IN_ENUM("  red;"), "bad.qoz:3:6: expected '=', found ';'"},
    {"NoEnumeratorValue", IN_ENUM("  red = blue;"),
     "bad.qoz:3:9: expected the enumerator's value, found 'blue'"},
    {"BadEnumeratorValue", IN_ENUM("  red = 12abc;"), "bad.qoz:3:9: bad enumerator value '12abc'"},
    {"EmptyEnumeration", NS "enum C {\n}\n", "bad.qoz:2:1: C: an enumeration needs an enumerator"},
    {"EnumeratorTwice", IN_ENUM("  red = 1;\n  red = 2;"),
     "bad.qoz:4:3: C: enumerator 'red' is declared twice"},
    {"EnumeratorValueTwice", IN_ENUM("  red = 1;\n  blue = 1;"),
     "bad.qoz:4:3: C: value 1 is used twice"},
    {"EnumeratorTooWide", IN_ENUM("  red = 4294967296;"),
     "bad.qoz:3:3: C: enumerator 'red' does not fit 32 bits"},
    {"EnumeratorInTwoEnumerations", NS "enum C {\n  red = 1;\n}\nenum D {\n  red = 1;\n}\n",
     "bad.qoz:6:3: D: enumerator 'red' is already declared by C"},

    // Member syntax and modifiers.
    {"RepeatedModifier", IN_ENTITY("  ctor ctor x: bool;"),
     "bad.qoz:3:8: repeated modifier 'ctor'"},
    {"NoMemberName", IN_ENTITY("  ctor;"), "bad.qoz:3:7: expected an attribute name, found ';'"},
    {"NoColon", IN_ENTITY("  x bool;"), "bad.qoz:3:5: expected ':', found 'bool'"},
    {"NoType", IN_ENTITY("  x: = 1;"), "bad.qoz:3:6: expected a type, found '='"},
    {"NoDefault", IN_ENTITY("  x: u8 = ;"), "bad.qoz:3:11: expected a value, found ';'"},
    {"CollectionWithoutKey", IN_ENTITY("  children kids: K;"),
     "bad.qoz:3:3: kids: a collection needs 'Key -> Member'"},
    {"CollectionWithModifier", IN_ENTITY("  ctor children kids: Name -> K;"),
     "bad.qoz:3:3: 'children' takes no other modifier"},
    {"CollectionWithDefault", IN_ENTITY("  values v: u8 -> bool = true;"),
     "bad.qoz:3:3: v: a collection has no default"},
    {"KeyWithoutCollection", IN_ENTITY("  m: u8 -> bool;"),
     "bad.qoz:3:3: m: 'Key -> Member' needs 'children', 'values' or 'records'"},
    {"ConstWithModifier", IN_ENTITY("  const ctor k: u8 = 1;"),
     "bad.qoz:3:3: 'const' takes no other modifier"},
    {"ConstWithoutValue", IN_ENTITY("  const k: u8;"), "bad.qoz:3:3: k: a constant needs a value"},
    {"CtorWithDefault", IN_ENTITY("  ctor x: bool = true;"),
     "bad.qoz:3:3: x: a constructor argument has no default"},

    // Types and kinds.
    {"UnknownType", NS "value V {\n  x: u64;\n}\n", "bad.qoz:3:6: unknown type 'u64'"},
    {"UsedBeforeDeclared", NS "value V {\n  w: W;\n}\nvalue W {\n  x: u8;\n}\n",
     "bad.qoz:3:6: 'W' is used before it is declared"},
    {"MemberTwice", NS "value V {\n  x: u8;\n  x: bool;\n}\n",
     "bad.qoz:4:3: V: 'x' is declared twice"},
    {"CollectionInValue", NS "entity K {\n}\nvalue V {\n  children kids: Name -> K;\n}\n",
     "bad.qoz:5:3: V.kids: a value type holds plain fields and constants only"},
    {"ValuesKeyedByDouble", IN_ENTITY("  values v: double -> bool;"),
     "bad.qoz:3:13: v: a value collection is keyed by an integer, a string or a value type with "
     "a hash"},
    {"ValuesOfValueType", NS "value V {\n}\nentity E {\n  values v: u8 -> V;\n}\n",
     "bad.qoz:5:19: v: a value collection holds a built-in type or an enumeration"},
// Record collections and single children.
#define RECORD NS "value R {\n  value K [ordered] {\n    n: u8;\n  }\n  k: K;\n  w: u8;\n}\n"
    {"RecordsUnordered", RECORD "entity E {\n  records r: R::K -> R;\n}\n",
     "bad.qoz:10:3: r: a record collection is [ordered]"},
    {"RecordsOfABuiltin", IN_ENTITY("  records r: u8 -> u8 [ordered];"),
     "bad.qoz:3:20: r: a record collection holds a value type with equality"},
    {"RecordsWithoutTheKeyField", RECORD "entity E {\n  records r: R::K -> R::K [ordered];\n}\n",
     "bad.qoz:10:14: r: K has no R::K field"},
    {"RecordsKeyedByAHashedValue",
     RECORD "value H {\n  n: u8;\n  alias hash: u8 = n;\n}\n"
            "entity E {\n  records r: H -> R [ordered];\n}\n",
     "bad.qoz:14:14: r: a record collection's key is an ordered value type"},
    {"RecordsWithModifier", IN_ENTITY("  ctor records r: u8 -> u8;"),
     "bad.qoz:3:3: 'records' takes no other modifier"},
    {"RecordsInValue", RECORD "value V {\n  records r: R::K -> R [ordered];\n}\n",
     "bad.qoz:10:3: V.r: a value type holds plain fields and constants only"},
#undef RECORD
    {"ChildOfAValue", NS "value V {\n}\nentity E {\n  child c: V;\n}\n",
     "bad.qoz:5:12: c: a child is an entity"},
    {"ChildWithArguments", NS "entity K {\n  ctor on: bool;\n}\nentity E {\n  child c: K;\n}\n",
     "bad.qoz:6:12: c: a single child is made by its name alone"},
    {"ChildWithDefault", NS "entity K {\n}\nentity E {\n  child c: K = x;\n}\n",
     "bad.qoz:5:3: c: a child has no default"},
    {"StringConstant", IN_ENTITY("  const s: String8 = \"x\";"),
     "bad.qoz:3:12: s: a constant is a bool or a number"},
    {"EntityMember", NS "entity K {\n}\nentity E {\n  k: K;\n}\n",
     "bad.qoz:5:6: k: an entity is held only by a collection"},
    {"CounterNotU32", IN_ENTITY("  counter c: u8;"), "bad.qoz:3:14: c: a counter is a u32"},
    {"CounterOfEnumeration", NS "enum C {\n  red = 0;\n}\nentity E {\n  counter c: C;\n}\n",
     "bad.qoz:6:14: c: a counter is a u32"},
    {"CounterOfValueType", NS "value V {\n}\nentity E {\n  counter c: V;\n}\n",
     "bad.qoz:5:14: c: a counter is a u32"},
    {"ValueTypeWithDefault", NS "value V {\n}\nentity E {\n  r: V = 1;\n}\n",
     "bad.qoz:5:3: r: a value-type attribute takes its type's default"},
    {"CtorCounter", IN_ENTITY("  ctor counter c: u32;"),
     "bad.qoz:3:3: E.c: only a scalar can be a constructor argument"},
    {"CtorValueType", NS "value V {\n}\nentity E {\n  ctor r: V;\n}\n",
     "bad.qoz:5:3: E.r: only a scalar can be a constructor argument"},
    {"ChildrenNotKeyedByName", NS "entity K {\n}\nentity E {\n  children kids: u32 -> K;\n}\n",
     "bad.qoz:5:18: kids: children are keyed by Name, or by their key attribute"},
    {"ValuesKeyedByValueWithoutHash",
     NS "value V {\n  x: u8;\n}\nentity E {\n  values v: V -> bool;\n}\n",
     "bad.qoz:6:13: v: a value collection is keyed by an integer, a string or a value type with "
     "a hash"},
    {"KeyWithDefault", IN_ENTITY("  key k: u8 = 1;"),
     "bad.qoz:3:3: k: a key is given to the constructor"},
    {"KeyWithModifier", IN_ENTITY("  key ctor k: u8;"),
     "bad.qoz:3:3: 'key' takes no other modifier"},
    {"KeyOfBuiltin", IN_ENTITY("  key k: u8;"), "bad.qoz:3:10: k: a key is a value type"},
    {"KeyInValue", NS "value K {\n  x: u8;\n}\nvalue V {\n  key k: K;\n}\n",
     "bad.qoz:6:3: V.k: a value type holds plain fields and constants only"},
    {"KeyNotFirst", NS "value K {\n  x: u8;\n}\nentity E {\n  b: bool = false;\n  key k: K;\n}\n",
     "bad.qoz:7:3: k: a key is the first attribute"},
    {"TwoKeys", NS "value K {\n  x: u8;\n}\nentity E {\n  key a: K;\n  key b: K;\n}\n",
     "bad.qoz:7:3: E: an entity has one key"},
    {"KeyedChildrenByName",
     NS "value K [ordered] {\n  x: u8;\n}\nentity C {\n  key k: K;\n}\nentity E {\n  children cs: "
        "Name -> C [ordered];\n}\n",
     "bad.qoz:9:16: cs: C is keyed by its k (K)"},
    {"NamedChildrenByValue",
     NS "value K [ordered] {\n  x: u8;\n}\nentity C {\n}\nentity E {\n  children cs: K -> C "
        "[ordered];\n}\n",
     "bad.qoz:8:16: cs: children are keyed by Name, or by their key attribute"},
    {"OrderedByUnorderedKey",
     NS "value K {\n  x: u8;\n  alias hash: u8 = x;\n}\nentity C {\n  key k: K;\n}\nentity E {\n  "
        "children cs: K -> C [ordered];\n}\n",
     "bad.qoz:10:16: cs: an ordered collection's key is an ordered value type"},
    {"HashedByKeyWithoutHash",
     NS "value K [ordered] {\n  x: u8;\n}\nentity C {\n  key k: K;\n}\nentity E {\n  children cs: "
        "K -> C;\n}\n",
     "bad.qoz:9:16: cs: a hashed collection's key has a hash"},
    {"OrderedValuesByString", IN_ENTITY("  values v: String8 -> bool [ordered];"),
     "bad.qoz:3:13: v: an ordered collection is keyed by an integer or an ordered value type"},
    {"UnknownChildrenOption",
     NS "entity K {\n}\nentity E {\n  children kids: Name -> K [noAccessor];\n}\n",
     "bad.qoz:5:3: kids: unknown option 'noAccessor'"},
    {"ChildrenOfValueType", NS "value V {\n}\nentity E {\n  children kids: Name -> V;\n}\n",
     "bad.qoz:5:26: kids: children are entities"},
    {"ChildHeldTwice",
     NS "entity K {\n}\nentity A {\n  children ks: Name -> K;\n}\nentity B {\n  children ks: Name "
        "-> K;\n}\n",
     "bad.qoz:8:24: 'K' is already held by A"},

    // Defaults, one per built-in kind and one for an enumeration.
    {"BadEnumerator", NS "enum C {\n  red = 0;\n}\nentity E {\n  c: C = purple;\n}\n",
     "bad.qoz:6:3: c: 'purple' is no enumerator of C"},
    {"BadBool", IN_ENTITY("  b: bool = 1;"), "bad.qoz:3:3: b: a bool is true or false"},
    {"FractionForInteger", IN_ENTITY("  x: u16 = 1.5;"),
     "bad.qoz:3:3: x: expected an integer, found '1.5'"},
    {"TooBigForU8", IN_ENTITY("  x: u8 = 256;"), "bad.qoz:3:3: x: 256 does not fit u8"},
    {"NegativeForU32", IN_ENTITY("  x: u32 = -1;"), "bad.qoz:3:3: x: -1 does not fit u32"},
    {"WordForDouble", IN_ENTITY("  d: double = true;"), "bad.qoz:3:3: d: expected a number"},
    {"BadDouble", IN_ENTITY("  d: double = 1.2.3;"), "bad.qoz:3:3: d: bad number '1.2.3'"},
    {"UnquotedName", IN_ENTITY("  n: Name = abc;"), "bad.qoz:3:3: n: expected a quoted string"},

    // Value-type features: options, bounds, aliases, computed attributes, bases.
    {"UnknownValueOption", NS "value V [sorted] {\n}\n", "bad.qoz:2:1: V: unknown option 'sorted'"},
    {"BoundOnEntity", IN_ENTITY("  x: u8 = 0 [max = 3];"), "bad.qoz:3:3: x: unknown option 'max'"},
    {"BoundWithoutValue", IN_VALUE("  x: u8 = 0 [max];"),
     "bad.qoz:3:3: x: option 'max' needs a value"},
    {"MaxOnDouble", IN_VALUE("  d: double = 0.0 [max = 3];"),
     "bad.qoz:3:3: d: max bounds an integer"},
    {"MaxBytesOnInteger", IN_VALUE("  x: u8 = 0 [maxBytes = 3];"),
     "bad.qoz:3:3: x: maxBytes bounds a string"},
    {"BoundTooWide", IN_VALUE("  x: u8 = 0 [max = 300];"), "bad.qoz:3:3: x: 300 does not fit u8"},
    {"BoundNamesNoConstant", IN_VALUE("  x: u8 = 0 [max = top];"),
     "bad.qoz:3:3: x: bound 'top' is no constant of V"},
    {"BoundConstantOfOtherType", IN_VALUE("  x: u8 = 0 [max = top];\n  const top: u32 = 3;"),
     "bad.qoz:3:3: x: bound 'top' is no u8"},
    {"MinAboveMax", IN_VALUE("  x: u8 = 5 [min = 6, max = 3];"),
     "bad.qoz:3:3: x: min is above max"},
    {"DefaultOutOfBounds", IN_VALUE("  x: u8 = 9 [max = 3];"),
     "bad.qoz:3:3: x: the default 9 is out of bounds"},
    {"UncheckedWithoutBound", IN_VALUE("  x: u8 = 0 [uncheckedOnWire];"),
     "bad.qoz:3:3: x: 'uncheckedOnWire' needs a bound"},
    {"AliasWithoutField", IN_VALUE("  alias hash: u8;"),
     "bad.qoz:3:3: hash: an alias names its field: 'alias hash: T = field'"},
    {"AliasOfLaterField", IN_VALUE("  alias hash: u8 = x;\n  x: u8 = 0;"),
     "bad.qoz:3:3: hash: 'x' is no earlier field"},
    {"AliasOfOtherType", IN_VALUE("  x: u8 = 0;\n  alias hash: u32 = x;"),
     "bad.qoz:4:15: hash: an alias has its field's type, u8"},
    {"AliasInEntity", IN_ENTITY("  alias hash: u8 = x;"),
     "bad.qoz:3:3: E.hash: only a value type has this member"},
    {"ComputedWithoutCall", IN_VALUE("  computed hash: u32 = x;"),
     "bad.qoz:3:3: hash: a computed attribute needs 'fn(field, ...)'"},
    {"CallOutsideComputed", IN_VALUE("  x: u32 = f(y);"),
     "bad.qoz:3:3: x: only a computed attribute is computed"},
    {"UnknownFunction", IN_VALUE("  x: u8 = 0;\n  computed hash: u32 = crc(x);"),
     "bad.qoz:4:3: hash: unknown function 'crc'"},
    {"ComputedNotU32", IN_VALUE("  x: u8 = 0;\n  computed hash: u8 = oneAtATime(x);"),
     "bad.qoz:4:18: hash: oneAtATime is a u32"},
    {"ComputedOfNoField", IN_VALUE("  x: u8 = 0;\n  computed hash: u32 = oneAtATime(x, y);"),
     "bad.qoz:4:3: hash: 'y' is no earlier field"},
    {"ComputedUnclosed", IN_VALUE("  x: u8 = 0;\n  computed hash: u32 = oneAtATime(x;"),
     "bad.qoz:4:36: expected ',', found ';'"},
    {"BareTextOfTwoFields", NS "value V [bareText] {\n  a: u8 = 0;\n  b: u8 = 0;\n}\n",
     "bad.qoz:2:1: V: a bare text form needs exactly one stored field"},
    {"OrderedOfUnordered", NS "value W {\n}\nvalue V [ordered] {\n  w: W;\n}\n",
     "bad.qoz:5:3: w: an ordered type's fields are ordered; W is not"},
    {"BaseOfEntity", NS "entity E : String8 {\n}\n",
     "bad.qoz:2:10: E: only a value type has a base"},
    {"BaseNotString", NS "value V : u32 {\n  inherited value: u32;\n}\n",
     "bad.qoz:2:11: V: a value type derives from String8 only"},
    {"DerivedWithMoreMembers",
     NS "value V : String8 {\n  inherited value: String8;\n  x: u8 = 0;\n}\n",
     "bad.qoz:2:1: V: a derived value type has one member, its inherited field"},
    {"InheritedOtherName", NS "value V : String8 {\n  inherited text: String8;\n}\n",
     "bad.qoz:3:3: text: the inherited field is 'value: String8'"},
    {"InheritedWithoutBase", IN_VALUE("  inherited value: String8;"),
     "bad.qoz:3:3: value: only a derived value type inherits"},
    {"InheritedDefault", NS "value V : String8 {\n  inherited value: String8 = \"\";\n}\n",
     "bad.qoz:3:3: value: an inherited field takes its base's default"},
    // Nested value types.
    {"NestedInEntity", IN_ENTITY("  value K {\n  }"),
     "bad.qoz:3:3: E: only a value type is declared inside a value type"},
    {"NestedEnum", IN_VALUE("  enum C {\n    a = 0;\n  }"),
     "bad.qoz:3:3: V: only a value type is declared inside a value type"},
    {"NestedTwoDeep", IN_VALUE("  value K {\n    value L {\n    }\n  }"),
     "bad.qoz:4:5: K: only a value type is declared inside a value type"},
    {"NestedTwice", IN_VALUE("  value K {\n  }\n  value K {\n  }"),
     "bad.qoz:5:3: 'V::K' is declared twice"},
    {"NestedOutsideItsTypeByShortName",
     NS "value V {\n  value K {\n  }\n}\nvalue W {\n  k: K;\n}\n", "bad.qoz:7:6: unknown type 'K'"},
    {"NestedUsedByItsTypeBeforeIt", NS "value W {\n  k: V::K;\n}\nvalue V {\n  value K {\n  }\n}\n",
     "bad.qoz:3:6: 'V::K' is used before it is declared"},
    // Derived fields.
    {"DerivedWithoutPath", IN_VALUE("  derived s: u8 = x;"),
     "bad.qoz:3:3: s: a derived field names its source: 'derived s: T = field.sub'"},
    {"DerivedOfMissingField", IN_VALUE("  derived s: u8 = k.x;"),
     "bad.qoz:3:3: s: 'k' is no earlier field"},
    {"DerivedOfScalar", IN_VALUE("  k: u8 = 0;\n  derived s: u8 = k.x;"),
     "bad.qoz:4:3: s: 'k' is no field of a value type"},
    {"DerivedOfMissingSub",
     NS "value K {\n  x: u8 = 0;\n}\nvalue V {\n  k: K;\n  derived s: u8 = k.y;\n}\n",
     "bad.qoz:7:3: s: 'y' is no field of K"},
    {"DerivedOfOtherType",
     NS "value K {\n  x: u8 = 0;\n}\nvalue V {\n  k: K;\n  derived s: u16 = k.x;\n}\n",
     "bad.qoz:7:14: s: a derived field has its source's type, u8"},
    {"DerivedTwoDeep",
     NS "value K {\n  x: u8 = 0;\n}\nvalue V {\n  k: K;\n  derived s: u8 = k.x.y;\n}\n",
     "bad.qoz:7:3: s: 'x.y' is no field of K"},
    {"DerivedInEntity", IN_ENTITY("  derived s: u8 = k.x;"),
     "bad.qoz:3:3: E.s: only a value type has this member"},
    {"DerivedWithOption",
     NS "value K {\n  x: u8 = 0;\n}\nvalue V {\n  k: K;\n  derived s: u8 = k.x [max = 1];\n}\n",
     "bad.qoz:7:3: s: unknown option 'max'"},
    // Named enumeration fields, enumeration options.
    {"NamedInteger", IN_VALUE("  x: u8 = 0 [named];"),
     "bad.qoz:3:3: x: only an enumeration field is named"},
    {"NamedWithValue", NS "enum C {\n  a = 0;\n}\nvalue V {\n  c: C = a [named = 1];\n}\n",
     "bad.qoz:6:3: c: option 'named' takes no value"},
    {"UnknownEnumOption", NS "enum C [sorted] {\n  a = 0;\n}\n",
     "bad.qoz:2:1: C: unknown option 'sorted'"},
    {"ResumeOnValue", NS "value V [resumeLastCollection] {\n}\n",
     "bad.qoz:2:1: V: unknown option 'resumeLastCollection'"},
    {"ReadOnlyOnEntity", NS "entity E [readOnly] {\n}\n",
     "bad.qoz:2:1: E: unknown option 'readOnly'"},
    {"HighLow16IsAU32", IN_VALUE("  x: u8 = 0;\n  computed hash: u16 = highLow16(x, x);"),
     "bad.qoz:4:18: hash: highLow16 is a u32"},
};

#undef IN_VALUE
#undef IN_ENUM
#undef IN_ENTITY
#undef NS

void PrintTo(BadSchema const& c, std::ostream* os) { *os << c.name; }

class BadSchemaTest : public testing::TestWithParam<BadSchema> {};

TEST_P(BadSchemaTest, RaisesItsDiagnostic) {
  BadSchema const& c = GetParam();
  try {
    parseSchema(c.text, "bad.qoz");
    FAIL() << "accepted:\n" << c.text;
  } catch (SchemaError const& e) {
    EXPECT_EQ(e.what(), std::string(c.error)) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Diagnostics, BadSchemaTest, testing::ValuesIn(kBadSchemas),
                         [](testing::TestParamInfo<BadSchema> const& info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------------------
// Imports: the importing schema is "main.qoz", the others are read from `files`.

struct BadImport {
  char const* name;
  std::map<std::string, std::string> files;
  char const* error;
};

#define MAIN(body) \
  { "main.qoz", "namespace N;\n" body }

const BadImport kBadImports[] = {
    {"NotAString",
     {MAIN("import base;\n")},
     "main.qoz:2:8: expected the imported schema's path, found 'base'"},
    {"NoSemicolon",
     {MAIN("import \"a.qoz\"\nvalue V {\n}\n")},
     "main.qoz:3:1: expected ';', found 'value'"},
    {"NotASchema",
     {MAIN("import \"a.h\";\n")},
     "main.qoz:2:8: an imported schema's path ends in .qoz"},
    {"Twice",
     {MAIN("import \"a.qoz\";\nimport \"a.qoz\";\n"), {"a.qoz", "namespace N;\n"}},
     "main.qoz:3:8: 'a.qoz' is imported twice"},
    {"Missing",
     {MAIN("import \"gone.qoz\";\n")},
     "main.qoz:2:8: cannot import 'gone.qoz': no file gone.qoz"},
    {"ErrorInImported",
     {MAIN("import \"a.qoz\";\n"), {"a.qoz", "namespace N;\nvalue V {\n  x: Q;\n}\n"}},
     "a.qoz:3:6: unknown type 'Q'"},
    {"OtherNamespace",
     {MAIN("import \"a.qoz\";\n"), {"a.qoz", "namespace M;\n"}},
     "main.qoz:2:8: 'a.qoz' declares namespace M, not N"},
    {"Itself", {MAIN("import \"main.qoz\";\n")}, "main.qoz:2:8: 'main.qoz' imports itself"},
    {"Cycle",
     {MAIN("import \"a.qoz\";\n"), {"a.qoz", "namespace N;\nimport \"main.qoz\";\n"}},
     "a.qoz:2:8: 'main.qoz' imports itself"},
    {"DeclaredByImportToo",
     {MAIN("import \"a.qoz\";\nvalue V {\n}\n"), {"a.qoz", "namespace N;\nvalue V {\n}\n"}},
     "main.qoz:3:1: 'V' is declared by 'a.qoz' too"},
    {"TwoImportsDeclareOneType",
     {MAIN("import \"a.qoz\";\nimport \"b.qoz\";\n"),
      {"a.qoz", "namespace N;\nvalue V {\n}\n"},
      {"b.qoz", "namespace N;\nvalue V {\n}\n"}},
     "main.qoz:3:8: 'V' is declared by 'a.qoz' and 'b.qoz'"},
    {"NotTransitive",
     {MAIN("import \"a.qoz\";\nvalue W {\n  v: V;\n}\n"),
      {"a.qoz", "namespace N;\nimport \"b.qoz\";\n"},
      {"b.qoz", "namespace N;\nvalue V {\n}\n"}},
     "main.qoz:4:6: unknown type 'V'"},
    {"ChildrenOfAnotherFile",
     {MAIN("import \"a.qoz\";\nentity H {\n  children c: Name -> C;\n}\n"),
      {"a.qoz", "namespace N;\nentity C {\n}\n"}},
     "main.qoz:4:23: c: children are declared in the same schema file"},
    {"NestedByItsShortNameOutsideItsType",
     {MAIN("import \"a.qoz\";\nvalue W {\n  k: K;\n}\n"),
      {"a.qoz", "namespace N;\nvalue V {\n  value K {\n  }\n  k: K;\n}\n"}},
     "main.qoz:4:6: unknown type 'K'"},
    {"NestedDeclaredByImportToo",
     {MAIN("import \"a.qoz\";\nvalue V {\n  value K {\n  }\n  k: K;\n}\n"),
      {"a.qoz", "namespace N;\nvalue V {\n  value K {\n  }\n  k: K;\n}\n"}},
     "main.qoz:4:3: 'V::K' is declared by 'a.qoz' too"},
    {"OtherNamespaceQualifier",
     {MAIN("import \"a.qoz\";\nvalue W {\n  v: M::V;\n}\n"),
      {"a.qoz", "namespace N;\nvalue V {\n}\n"}},
     "main.qoz:4:6: unknown type 'M::V'"},
};

#undef MAIN

void PrintTo(BadImport const& c, std::ostream* os) { *os << c.name; }

ImportLoader loaderOf(std::map<std::string, std::string> const& files) {
  return [files](std::string const& path) {
    auto it = files.find(path);
    if (it == files.end()) throw std::runtime_error("no file " + path);
    return it->second;
  };
}

class BadImportTest : public testing::TestWithParam<BadImport> {};

TEST_P(BadImportTest, RaisesItsDiagnostic) {
  BadImport const& c = GetParam();
  try {
    parseSchema(c.files.at("main.qoz"), "main.qoz", loaderOf(c.files));
    FAIL() << "accepted";
  } catch (SchemaError const& e) {
    EXPECT_EQ(e.what(), std::string(c.error));
  }
}

INSTANTIATE_TEST_SUITE_P(Diagnostics, BadImportTest, testing::ValuesIn(kBadImports),
                         [](testing::TestParamInfo<BadImport> const& info) {
                           return info.param.name;
                         });

TEST(ParserTest, WithoutALoaderAnImportIsRefused) {
  EXPECT_THROW(parseSchema("namespace N;\nimport \"a.qoz\";\n", "main.qoz"), SchemaError);
}

TEST(ParserTest, ImportedTypesResolveByNameOrQualifiedAndTheHeaderIncludesTheirs) {
  std::map<std::string, std::string> files = {
      {"x/base.qoz",
       "namespace N;\nenum C {\n  a = 0;\n  b = 1;\n}\nvalue P {\n  x: u8 = 0;\n}\n"}};
  Schema s = parseSchema(
      "namespace N;\nimport \"x/base.qoz\";\nvalue W {\n  p: P;\n  q: N::P;\n  c: C = b;\n}\n",
      "main.qoz", loaderOf(files));
  ASSERT_EQ(s.imports.size(), 1u);
  EXPECT_EQ(s.imports[0].headerPath(), "x/base.h");
  Decl const& imported = s.imports[0].schema->decls[1];
  Decl const& w = declNamed(s, "W");
  EXPECT_EQ(w.attrs[0].type.decl, &imported);
  EXPECT_EQ(w.attrs[1].type.decl, &imported);
  EXPECT_EQ(w.attrs[2].kind, AttrKind::enumeration);
  std::string header = emitHeader(s, {"main.qoz", "main.h"});
  EXPECT_NE(header.find("#include \"x/base.h\"\n#include \"runtime/support.h\""),
            std::string::npos);
}

TEST(ParserTest, AnImportedNestedTypeResolvesAsOuterNested) {
  std::map<std::string, std::string> files = {
      {"a.qoz", "namespace N;\nvalue V {\n  value K [ordered] {\n  }\n  k: K;\n}\n"}};
  Schema s =
      parseSchema("namespace N;\nimport \"a.qoz\";\nvalue W {\n  k: V::K;\n  q: N::V::K;\n}\n",
                  "main.qoz", loaderOf(files));
  Decl const& nested = s.imports[0].schema->decls[0];
  ASSERT_EQ(nested.cppName(), "V::K");
  Decl const& w = declNamed(s, "W");
  EXPECT_EQ(w.attrs[0].type.decl, &nested);
  EXPECT_EQ(w.attrs[1].type.decl, &nested);
}

// A nested type comes right before its enclosing one, is named inside it by its own name
// and elsewhere as Outer::Nested; a field named `value` is no nested declaration.
TEST(ParserTest, NestedTypesAndDerivedFields) {
  Schema s = parseSchema(
      "namespace N;\n"
      "value V {\n"
      "  value K [ordered] {\n"
      "    value: u8 = 0;\n"
      "  }\n"
      "  k: K;\n"
      "  derived value: u8 = k.value;\n"
      "}\n"
      "value W {\n"
      "  k: N::V::K;\n"
      "}\n",
      "n.qoz");
  ASSERT_EQ(s.decls.size(), 3u);
  EXPECT_EQ(s.decls[0].cppName(), "V::K");
  EXPECT_EQ(s.decls[0].scope, "V");
  EXPECT_EQ(s.decls[0].attrs.at(0).name, "value");
  Decl const& v = s.decls[1];
  ASSERT_EQ(v.nested.size(), 1u);
  EXPECT_EQ(v.nested[0], &s.decls[0]);
  EXPECT_EQ(v.attrs.at(0).type.decl, &s.decls[0]);
  EXPECT_EQ(v.attrs.at(1).kind, AttrKind::derived);
  EXPECT_EQ(v.attrs.at(1).id, 3);
  EXPECT_EQ(v.storedFields().size(), 1u);
  EXPECT_EQ(s.decls[2].attrs.at(0).type.decl, &s.decls[0]);
}

// A modifier's word is a member's name where a ':' follows it.
TEST(ParserTest, ModifierWordsNameMembers) {
  Schema s = parseSchema(
      "namespace N;\n"
      "value V {\n"
      "  key: u8 = 0;\n"
      "  derived: bool = false;\n"
      "}\n"
      "entity E {\n"
      "  key id: V;\n"
      "  counter values: u32 = 0;\n"
      "}\n",
      "n.qoz");
  ASSERT_EQ(s.decls.size(), 2u);
  EXPECT_EQ(s.decls[0].attrs.at(0).name, "key");
  EXPECT_EQ(s.decls[0].attrs.at(1).name, "derived");
  EXPECT_EQ(s.decls[1].attrs.at(0).name, "id");
  EXPECT_EQ(s.decls[1].attrs.at(1).name, "values");
  EXPECT_EQ(s.decls[1].attrs.at(1).kind, AttrKind::counter);
}

TEST(ParserTest, NumbersTakeSignedExponents) {
  Schema s = parseSchema("namespace N;\nvalue V {\n  a: double = 1e-3;\n  b: float = -2.5E+2;\n}\n",
                         "x.qoz");
  ASSERT_EQ(s.decls.size(), 1u);
  EXPECT_EQ(s.decls[0].attrs[0].defaultValue->text, "1e-3");
  EXPECT_EQ(s.decls[0].attrs[1].defaultValue->text, "-2.5E+2");
}

// ---------------------------------------------------------------------------------------
// The PFC schema.

struct ExpectedAttr {
  char const* name;
  AttrKind kind;
  int id;
};

void expectAttrs(Decl const& d, std::vector<ExpectedAttr> const& expected) {
  SCOPED_TRACE(d.name);
  ASSERT_EQ(d.attrs.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    Attr const& a = d.attrs[i];
    EXPECT_EQ(a.name, expected[i].name);
    EXPECT_EQ(a.kind, expected[i].kind) << a.name;
    EXPECT_EQ(a.id, expected[i].id) << a.name;
  }
}

class PfcSchemaTest : public testing::Test {
 protected:
  Schema schema_ = parseSchema(readSource("pfc/config/config.qoz"), "pfc/config/config.qoz");
};

TEST_F(PfcSchemaTest, DeclaresItsTypesInOrder) {
  EXPECT_EQ(schema_.nameSpace, "Pfc");
  std::vector<std::pair<std::string, Decl::Kind>> decls;
  for (Decl const& d : schema_.decls) decls.emplace_back(d.name, d.kind);
  EXPECT_EQ(decls, (std::vector<std::pair<std::string, Decl::Kind>>{
                       {"WatchdogAction", Decl::Kind::enumeration},
                       {"WatchdogRecoveryConfig", Decl::Kind::value},
                       {"PortTimerConfig", Decl::Kind::value},
                       {"PortConfig", Decl::Kind::entity},
                       {"Config", Decl::Kind::entity},
                   }));

  std::vector<std::pair<std::string, long long>> enumerators;
  for (Enumerator const& e : declNamed(schema_, "WatchdogAction").enumerators) {
    enumerators.emplace_back(e.name, e.value);
  }
  EXPECT_EQ(enumerators, (std::vector<std::pair<std::string, long long>>{
                             {"invalid", 0}, {"errdisable", 1}, {"drop", 2}, {"notifyOnly", 3}}));
}

TEST_F(PfcSchemaTest, EntityAttributesNumberFrom258) {
  Decl const& config = declNamed(schema_, "Config");
  expectAttrs(config, {
                          {"portConfig", AttrKind::children, 258},
                          {"watchdogTimeout", AttrKind::scalar, 259},
                          {"watchdogRecoveryCfg", AttrKind::value, 260},
                          {"watchdogAction", AttrKind::enumeration, 261},
                          {"watchdogMaxAutoPollInterval", AttrKind::constant, 262},
                          {"watchdogPollingInterval", AttrKind::scalar, 263},
                          {"watchdogOperPollingInterval", AttrKind::scalar, 264},
                          {"watchdogNonDisruptivePriorities", AttrKind::scalar, 265},
                          {"hwMonitoredPri", AttrKind::values, 266},
                          {"watchdogUseNonTcamDrop", AttrKind::scalar, 267},
                          {"watchdogVersion", AttrKind::counter, 268},
                      });
  Decl const& port = declNamed(schema_, "PortConfig");
  expectAttrs(port, {
                        {"enabled", AttrKind::scalar, 258},
                        {"priorities", AttrKind::scalar, 259},
                        {"watchdogEnabled", AttrKind::scalar, 260},
                        {"watchdogPortAction", AttrKind::enumeration, 261},
                        {"portTimerConfig", AttrKind::value, 262},
                        {"portWatchdogVersion", AttrKind::counter, 263},
                    });
}

TEST_F(PfcSchemaTest, ValueFieldsNumberFrom2WithTheConstantInPlace) {
  expectAttrs(declNamed(schema_, "WatchdogRecoveryConfig"),
              {
                  {"recoveryTime", AttrKind::scalar, 2},
                  {"forcedRecovery", AttrKind::scalar, 3},
              });
  expectAttrs(declNamed(schema_, "PortTimerConfig"),
              {
                  {"usePerPortTimerValues", AttrKind::scalar, 2},
                  {"portWatchdogTimeout", AttrKind::scalar, 3},
                  {"portWatchdogRecoveryCfg", AttrKind::value, 4},
                  {"portWatchdogMaxAutoPollInterval", AttrKind::constant, 5},
                  {"portWatchdogPollingInterval", AttrKind::scalar, 6},
                  {"portWatchdogOperPollingInterval", AttrKind::scalar, 7},
              });
}

TEST_F(PfcSchemaTest, ResolvesTypesCtorArgsAndParents) {
  Decl const& config = declNamed(schema_, "Config");
  Decl const& port = declNamed(schema_, "PortConfig");

  std::vector<Attr const*> args = port.ctorArgs();
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0]->name, "enabled");
  EXPECT_EQ(args[0]->type.builtin, findBuiltin("bool"));
  EXPECT_TRUE(config.ctorArgs().empty());

  EXPECT_EQ(port.parent, &config);
  ASSERT_NE(port.parentAttr, nullptr);
  EXPECT_EQ(port.parentAttr, &config.attrs[0]);
  EXPECT_EQ(port.parentAttr->name, "portConfig");
  EXPECT_EQ(config.parent, nullptr);

  Attr const& children = config.attrs[0];
  EXPECT_EQ(children.keyType.builtin, findBuiltin("Name"));
  EXPECT_EQ(children.type.decl, &port);
  Attr const& values = config.attrs[8];
  EXPECT_EQ(values.keyType.builtin, findBuiltin("u8"));
  EXPECT_EQ(values.type.builtin, findBuiltin("bool"));
  EXPECT_EQ(port.attrs[4].type.decl, &declNamed(schema_, "PortTimerConfig"));
  EXPECT_EQ(port.attrs[3].type.decl, &declNamed(schema_, "WatchdogAction"));

  EXPECT_TRUE(port.hasOption("factory"));
  EXPECT_FALSE(port.hasOption("newEntity"));
  EXPECT_TRUE(config.hasOption("factory"));
  EXPECT_TRUE(config.hasOption("newEntity"));
}

// ---------------------------------------------------------------------------------------
// The emitters echo the schema.

// The line after each whole-line occurrence of `// <line>`, whatever its indent.
std::vector<std::string> linesAfterEcho(std::string const& text, std::string const& line) {
  std::string marker = "// " + line + "\n";
  std::vector<std::string> out;
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + 1)) {
    std::size_t start = text.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    if (text.find_first_not_of(' ', start) != at) continue;
    std::size_t next = at + marker.size();
    out.push_back(text.substr(next, text.find('\n', next) - next));
  }
  return out;
}

bool mentions(std::string const& line, std::string const& name) {
  return line.find(name) != std::string::npos || line.find(upperFirst(name)) != std::string::npos;
}

TEST_F(PfcSchemaTest, EmittersOpenWithTheBannerAndEchoEachMember) {
  Output out{"pfc/config/config.qoz", "pfc/config/config.h"};
  std::string header = emitHeader(schema_, out);
  std::string source = emitSource(schema_, out);
  std::string banner = "// Generated by qozc from pfc/config/config.qoz. Do not edit.\n";
  EXPECT_EQ(header.substr(0, banner.size()), banner);
  std::string opening = banner + "#include \"pfc/config/config.h\"\n";
  EXPECT_EQ(source.substr(0, opening.size()), opening);

  for (Decl const& d : schema_.decls) {
    SCOPED_TRACE(d.sourceLine);
    std::vector<std::string> after = linesAfterEcho(header, d.sourceLine);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(mentions(after[0], d.name)) << after[0];
    EXPECT_EQ(linesAfterEcho(source, d.sourceLine).size(), 1u);

    std::size_t previous = 0;
    for (Attr const& a : d.attrs) {
      SCOPED_TRACE(a.sourceLine);
      EXPECT_EQ(a.sourceLine.back(), ';');
      std::size_t first = header.find("// " + a.sourceLine + "\n");
      ASSERT_NE(first, std::string::npos);
      EXPECT_GT(first, previous) << "echoed out of declaration order";
      previous = first;
      for (std::string const& next : linesAfterEcho(header, a.sourceLine)) {
        EXPECT_TRUE(mentions(next, a.name)) << next;
      }
      std::vector<std::string> inSource = linesAfterEcho(source, a.sourceLine);
      if (a.kind == AttrKind::children || a.kind == AttrKind::values) {
        ASSERT_EQ(inSource.size(), 1u);
        EXPECT_NE(inSource[0].find(d.name + "::" + a.name), std::string::npos) << inSource[0];
      } else {
        for (std::string const& next : inSource) EXPECT_TRUE(mentions(next, a.name)) << next;
      }
    }
  }
}

// Schema text is echoed as it is: a '$' (or "$$", or "$x$") in a schema line is no template.
TEST(EchoTest, SchemaTextWithDollarsIsEchoedAsWritten) {
  char const* const lines[] = {
      "entity Price [factory] {  // $ per port",
      "  amount: double = 0.0;  // in $ per port",
      "  fee: u8 = 0;  // $$ and $name$",
  };
  std::string text = "namespace N;\n";
  for (char const* line : lines) text += std::string(line) + "\n";
  text += "}\n";
  Schema s = parseSchema(text, "dollars.qoz");
  Output out{"dollars.qoz", "dollars.h"};
  std::string header, source;
  ASSERT_NO_THROW(header = emitHeader(s, out));
  ASSERT_NO_THROW(source = emitSource(s, out));
  for (std::string line : lines) {
    line.erase(0, line.find_first_not_of(' '));
    EXPECT_NE(header.find("// " + line + "\n"), std::string::npos) << line;
  }
  EXPECT_NE(source.find(std::string("// ") + lines[0] + "\n"), std::string::npos);
}

}  // namespace
}  // namespace qozc
