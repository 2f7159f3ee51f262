// What every root entity's descriptor does: it is named after the type, derives from the
// framework's entity, and makes a fresh root of a name, with no parent.
#pragma once

#include <gtest/gtest.h>

#include "qoz/entity.h"
#include "qoz/type.h"

namespace dcbstate::testing {

template <class T>
void expectMakesRootsByName(char const* typeName) {
  Qoz::QozType const* t = T::_fwkType();
  EXPECT_EQ(t->name().str(), typeName);
  EXPECT_EQ(t->base(), Qoz::Entity::_fwkType());
  Qoz::Ptr<Qoz::Entity> made = t->newEntity(Qoz::Name("a"), nullptr);
  ASSERT_TRUE(Qoz::ptr_cast<T>(made));
  EXPECT_EQ(made->name().str(), "a");
  EXPECT_FALSE(made->parent());
}

}  // namespace dcbstate::testing
