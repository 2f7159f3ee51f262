/*
 * Runs the text, wire, reflection and list forms of a value type off its table of fields. The
 * value travels as a bare pointer, and only the functions in the table entries know its real type,
 * so a value must always be paired with its own table. Text is parsed straight into the fields and
 * tested for bounds once at the end, while reflection and list arguments go through each field's
 * setter, which does its own testing. Writers and checkers walk the table in order, so that order
 * is also the order of the wire bytes and of the first error raised.
 */
#include "runtime/values.h"

#include <stdexcept>

#include "qoz/exception.h"

namespace dcbstate::internal {
namespace {

// The slot guess fails when ids have gaps: with ids n, n+1 and n+5, asking for n+5 gives slot 5 of
// a three-entry table, and the scan then finds it.
FieldInfo const* fieldById(ValueInfo const& info, Qoz::AttributeId id) {
  if (FieldInfo const* f = fieldAtSlot(info, id)) return f;
  for (FieldInfo const& f : info.fields) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// Constants, aliases and computed members don't match, so text that names one is refused as an
// unknown attribute.
FieldInfo const* storedFieldByName(ValueInfo const& info, std::string_view name) {
  for (FieldInfo const& f : info.fields) {
    if (f.kind == FieldKind::stored && name == f.name) return &f;
  }
  return nullptr;
}

// The one stored field of a type whose text is bare or its base's.
FieldInfo const& onlyStoredField(ValueInfo const& info) {
  for (FieldInfo const& f : info.fields) {
    if (f.kind == FieldKind::stored) return f;
  }
  // Reached only through a mistake in a type's table, never through bad text.
  throw std::logic_error("a value type without a stored field");
}

}  // namespace

std::string valueText(ValueInfo const& info, void const* value) {
  if (info.text != TextForm::framed) {
    std::string out;
    onlyStoredField(info).print(value, out);
    return out;
  }
  std::string out = "Value('";
  out += info.qualifiedName;
  out += "', ** {";
  bool first = true;
  for (FieldInfo const& f : info.fields) {
    if (f.kind != FieldKind::stored) continue;
    if (!first) out += ", ";
    first = false;
    out += '\'';
    out += f.name;
    out += "': ";
    f.print(value, out);
  }
  out += "})";
  return out;
}

void parseValue(ValueInfo const& info, void* value, Qoz::TextPos& pos, Qoz::TextPos const& end) {
  if (info.text != TextForm::framed) {
    FieldInfo const& field = onlyStoredField(info);
    try {
      field.parse(value, pos, end);
    } catch (Qoz::RangeException const& e) {
      Qoz::rethrowFromDeserializeAttr(e, info.text == TextForm::bare ? field.name : "");
    }
    // Needed because parse stores without testing bounds; being outside the try, a bounds error
    // goes up without the field name added.
    checkValue(info, value);
    return;
  }
  // Must outlive the loop below, which holds a pointer into it.
  std::string typeLiteral = std::string(" '") + info.qualifiedName + "'";
  for (char const* literal : {" Value", " (", typeLiteral.c_str(), " ,", " **", " {"}) {
    Qoz::needString(pos, end, literal);
  }
  for (bool first = true;; first = false) {
    Qoz::skipSpace(pos, end);
    if (pos == end) {
      throw Qoz::RangeException(Qoz::format("premature end of value type %s", info.shortName));
    }
    if (*pos == '}') {
      Qoz::needString(pos, end, "} ");
      Qoz::needString(pos, end, ") ");
      // Only the final values are tested: if a field bounded to 1..9 is given as 20 and then as 5,
      // the text is accepted. An error thrown earlier leaves the fields already parsed
      // overwritten.
      checkValue(info, value);
      return;
    }
    if (!first) Qoz::needString(pos, end, ", ");
    Qoz::String8 name = Qoz::sequenceToValue(pos, end, static_cast<Qoz::String8*>(nullptr));
    Qoz::needString(pos, end, " : ");
    FieldInfo const* field = storedFieldByName(info, name.view());
    if (!field) {
      throw Qoz::RangeException(
          Qoz::format("%s has no such attribute: %s", info.shortName, name.data()));
    }
    try {
      field->parse(value, pos, end);
    } catch (Qoz::RangeException const& e) {
      Qoz::rethrowFromDeserializeAttr(e, name);
    }
  }
}

void writeValue(ValueInfo const& info, void const* value,
                Qoz::Ptr<Qoz::NboAttrLog::Out> const& out) {
  for (FieldInfo const& f : info.fields) {
    if (f.kind == FieldKind::stored) f.write(value, out);
  }
}

void checkWire(ValueInfo const& info, void const* value) {
  // The flag is believed without a look at the table, so a type that gains a wire test must not
  // leave it false.
  if (!info.wireChecked) return;
  for (FieldInfo const& f : info.fields) {
    if (f.kind == FieldKind::stored && f.wireCheck) f.wireCheck(value);
  }
}

// Value-type fields have no check of their own here, so this doesn't descend into them as
// checkWire does.
void checkValue(ValueInfo const& info, void const* value) {
  for (FieldInfo const& f : info.fields) {
    if (f.kind == FieldKind::stored && f.check) f.check(value);
  }
}

Qoz::Ptr<Qoz::GenericIf> valueAttributeOp(ValueInfo const& info, void* value, bool constFlag,
                                          Qoz::GenericIf& self,
                                          Qoz::GenericIf::AttributeOp const& op,
                                          Qoz::Ptr<Qoz::GenericIf const> const& index,
                                          Qoz::Ptr<Qoz::GenericIf> const& v) {
  using Op = Qoz::GenericIf::AttributeOp;
  // Comes before the lookup, so a write to a const instance raises this error even for an unknown
  // id.
  if (op.isWrite() && constFlag) {
    Qoz::GenericIf::throwConstException("attempting to modify a const instance");
  }
  if (FieldInfo const* f =
          op.attribute >= Qoz::firstValueAttrId ? fieldById(info, op.attribute) : nullptr) {
    if (f->kind == FieldKind::computed) {
      // Read only; its arguments come as a list in the index, and it takes none.
      if (op.op != Op::opGet) Qoz::GenericIf::throwOpNotSupportedException(f->name, op.op, false);
      // A missing index also casts to null and is refused as a type error.
      auto list = dynamic_cast<Qoz::GenericIf::List_ const*>(index.ptr());
      if (!list) Qoz::GenericIf::throwTypeException("Qoz::GenericIf::List_");
      if (!list->list().items.empty()) Qoz::GenericIf::throwUnknownArgException(f->name);
      return f->get(value, constFlag);
    }
    if (index) Qoz::GenericIf::throwBadIndexAttrException(f->name);
    if (op.op == Op::opGet) return f->get(value, constFlag);
    if (op.op == Op::opSet && f->set && info.reflectiveWrites) {
      if (!v) Qoz::GenericIf::throwTypeException(f->name);
      f->set(value, *v);
      return nullptr;
    }
    // Takes, among others, a set on a constant or derived field, which have no setter.
    Qoz::GenericIf::throwOpNotSupportedException(f->name, op.op, false);
  }
  if (op.attribute == 0 && op.op == Op::opEquals && info.reflectiveEquality) {
    if (!index) Qoz::GenericIf::throwTypeException("qozOpArg");
    // Asking for this type makes a wrapper of another value type throw, so equals can cast both
    // pointers.
    bool equal = info.equals(value, index->voidPtrIs(Qoz::Ptr<Qoz::QozType const>(info.type())));
    return Qoz::GenericIfBuiltin<bool>::GenericIfBuiltinIs(equal, constFlag);
  }
  // The qualified name bypasses virtual dispatch; a plain call would come back here through the
  // wrapper without end.
  return self.Qoz::GenericIf::attributeOp(op, index, v);
}

Qoz::AttributeId valueAttributeId(ValueInfo const& info, Qoz::GenericIf const& self,
                                  Qoz::String8 const& name) {
  if (Qoz::QozAttr const* attr = info.type()->attrNamed(name)) return attr->id();
  return self.Qoz::GenericIf::attributeId(name);
}

void valueFromList(ValueInfo const& info, void* value, Qoz::GenericIf const* args) {
  if (!dynamic_cast<Qoz::GenericIf::List_ const*>(args)) {
    Qoz::GenericIf::throwTypeException("Qoz::GenericIf::List_");
  }
  auto const& items = args->valueAs<Qoz::GenericIf::List>(Qoz::GenericIf::List::_fwkType()).items;
  if (items.empty()) return;
  if (!info.ctorArgs) Qoz::GenericIf::throwUnknownArgException(info.shortName);
  std::size_t next = 0;
  for (FieldInfo const& f : info.fields) {
    if (f.kind != FieldKind::stored) continue;
    // With three stored fields and two items, the third field finds next at 2 and raises the error
    // under its own name, after the first two were stored.
    if (next >= items.size() || !items[next]) Qoz::GenericIf::throwTypeException(f.name);
    f.set(value, *items[next++]);
  }
  if (next < items.size()) Qoz::GenericIf::throwUnknownArgException(info.shortName);
}

}  // namespace dcbstate::internal
