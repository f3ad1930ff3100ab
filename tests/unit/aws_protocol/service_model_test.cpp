#include "kestro_core/cloud/aws/protocol/service_model.h"

#include <gtest/gtest.h>

namespace aws {
namespace {

TEST(ServiceModelTest, FindsEveryCompiledInService) {
  for (const std::string& name : ServiceModel::service_names()) {
    const ServiceModel* model = ServiceModel::find(name);
    ASSERT_NE(model, nullptr) << name;
    EXPECT_FALSE(model->protocol().empty()) << name;
    EXPECT_FALSE(model->operation_names().empty()) << name;
  }
  EXPECT_EQ(ServiceModel::find("dynamodb"), nullptr);
}

}  // namespace
}  // namespace aws
