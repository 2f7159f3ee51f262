// A reflection wrapper that writes down the generic notifications it receives, and a
// fixture that keeps one on a fresh entity, for tests of live and deferred notification.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qoz/generic_if_entity.h"

namespace dcbstate::testing {

// "<id>" for a keyless notification, "<id> <key text>" for a keyed one.
template <class T>
class GenericRecorder : public T::GenericIf_ {
 public:
  GenericRecorder(Qoz::Ptr<T> const& e, std::vector<std::string>* log)
      : T::GenericIf_(e, false), log_(log) {}
  void onAttribute(Qoz::AttributeId id) override { log_->push_back(std::to_string(id)); }
  void onAttribute(Qoz::AttributeId id, Qoz::Ptr<Qoz::GenericIf const> const& key) override {
    log_->push_back(std::to_string(id) + " " + key->strRep().str());
  }

 private:
  std::vector<std::string>* log_;
};

// An entity made by `Factory`, with a recorder on it; deferral is switched off again, and
// whatever is pending replayed, after each test.
template <class T, Qoz::Ptr<T> (*Factory)(Qoz::Name)>
class GenericNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    e_ = Factory(Qoz::Name("e"));
    w_ = Qoz::Ptr<GenericRecorder<T>>(new GenericRecorder<T>(e_, &log_));
  }
  void TearDown() override {
    Qoz::NotificationDeferral::deferIs(false);
    Qoz::NotificationDeferral::replayPending();
  }
  // What a replay of the pending notifications records.
  std::vector<std::string> replay() {
    log_.clear();
    Qoz::NotificationDeferral::replayPending();
    return log_;
  }

  Qoz::Ptr<T> e_;
  std::vector<std::string> log_;
  Qoz::Ptr<GenericRecorder<T>> w_;
};

}  // namespace dcbstate::testing
