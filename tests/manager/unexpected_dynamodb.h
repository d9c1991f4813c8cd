/*
 * Supplies DynamoDB test fakes with overrides that all return the same kind of error and ignore
 * their arguments. A fake derives from the class, passes its own name to the constructor and
 * replaces the operations it supports; the others keep falling through to Unexpected().
 */
#pragma once

#include <string>
#include <utility>

#include "aws/services/dynamodb/client.h"

namespace brimhaven::testing {

// The base of the manager tests' DynamoDB fakes: every operation fails with "<name>: unexpected
// operation", so that a fake overrides only the operations its tests expect and a request no
// test expects fails loudly.
class UnexpectedDynamoDB : public aws::dynamodb::API {
 public:
  // The name identifies the fake, not the operation, and becomes the message's prefix, as in
  // "recording DynamoDB: unexpected operation".
  explicit UnexpectedDynamoDB(std::string name) : name_(std::move(name)) {}

  Result<aws::dynamodb::QueryOutput> Query(const aws::dynamodb::QueryInput&,
                                           const closer::ContextPtr&) override {
    // The Error converts to whichever Result type the operation returns, so one helper serves all
    // the overrides and nothing is thrown.
    return Unexpected();
  }
  Result<aws::dynamodb::ScanOutput> Scan(const aws::dynamodb::ScanInput&,
                                         const closer::ContextPtr&) override {
    return Unexpected();
  }
  Result<aws::dynamodb::PutItemOutput> PutItem(const aws::dynamodb::PutItemInput&,
                                               const closer::ContextPtr&) override {
    return Unexpected();
  }
  Result<aws::dynamodb::UpdateItemOutput> UpdateItem(const aws::dynamodb::UpdateItemInput&,
                                                     const closer::ContextPtr&) override {
    return Unexpected();
  }
  Result<aws::dynamodb::DeleteItemOutput> DeleteItem(const aws::dynamodb::DeleteItemInput&,
                                                     const closer::ContextPtr&) override {
    return Unexpected();
  }
  Result<aws::dynamodb::BatchGetItemOutput> BatchGetItem(const aws::dynamodb::BatchGetItemInput&,
                                                         const closer::ContextPtr&) override {
    return Unexpected();
  }
  Result<aws::dynamodb::CreateTableOutput> CreateTable(const aws::dynamodb::CreateTableInput&,
                                                       const closer::ContextPtr&) override {
    return Unexpected();
  }
  Result<aws::dynamodb::DescribeTableOutput> DescribeTable(const aws::dynamodb::DescribeTableInput&,
                                                           const closer::ContextPtr&) override {
    return Unexpected();
  }
  Result<aws::dynamodb::ListTablesOutput> ListTables(const aws::dynamodb::ListTablesInput&,
                                                     const closer::ContextPtr&) override {
    return Unexpected();
  }

 protected:
  // Being protected, it also lets a derived fake give this same failure from an operation it
  // overrides, for a request it does not want to answer.
  Error Unexpected() const { return Error::New(name_ + ": unexpected operation"); }

 private:
  // Set by the constructor and afterwards read only to build the message.
  std::string name_;
};

}  // namespace brimhaven::testing
