// The emitters: one per output shape, each writing its part of the schema's header and
// source.
#pragma once

#include <string>

#include "codegen/printer.h"
#include "codegen/schema.h"

namespace qozc {

struct Output {
  std::string schemaName;  // the schema file as the banner names it
  std::string headerPath;  // as the generated source includes it
};

std::string emitHeader(Schema const& s, Output const& out);
std::string emitSource(Schema const& s, Output const& out);

void emitEnumHeader(Printer& p, Decl const& d);
void emitEnumSource(Printer& p, Decl const& d, Schema const& s);
void emitValueHeader(Printer& p, Decl const& d);
void emitValueSource(Printer& p, Decl const& d, Schema const& s);
void emitEntityHeader(Printer& p, Decl const& d);
void emitEntitySource(Printer& p, Decl const& d, Schema const& s);

// Helpers shared by the emitters.
std::string cppType(TypeRef const& t);  // as stored and returned
std::string argType(TypeRef const& t);  // as a setter takes it
std::string defaultOf(Attr const& a);   // the initial value as a C++ expression
std::string upperFirst(std::string s);
// A collection's key as its mutators, lookups and callbacks take it: a name or string by
// value, a value type by const reference.
std::string keyArgOf(Attr const& a);
// The member function through which a value collection's member is read: its accessor, or
// qoz<Name>Read when the collection has none.
std::string valuesReader(Attr const& a);
// The namespace's registration routine, which every descriptor accessor runs first.
std::string registrationRoutine(Schema const& s);
// The stored members of a class (a value type's fields, an entity's attributes that hold
// storage) in the order the class declares them: by alignment, largest first, and among
// members of one alignment the value-type members last. A value-type member is declared
// [[no_unique_address]] (storageAttributes), so the smaller members after it take its tail
// padding. Stable: members of one kind and alignment keep their declaration order, the
// collections' destruction order among them included. Only the layout depends on it: the
// wire, text and reflection orders are the declaration order.
std::vector<Attr const*> storageOrder(std::vector<Attr const*> members);
// What precedes a stored member's type: "[[no_unique_address]] " for a value type.
std::string storageAttributes(Attr const& a);
// "// <schema line>" above a member, indented by `indent`; printed as it is.
Verbatim echo(std::string const& line, std::string const& indent = "  ");

}  // namespace qozc
