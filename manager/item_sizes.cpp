// The size check of the writes: a value too large for an item is refused before anything is
// written, rather than after the main item changed and the audit entry was refused.
#include "aws/services/dynamodb/item_size.h"
#include "core/format.h"
#include "internal/envelope/aes_gcm.h"
#include "manager/manager_impl.h"
#include "manager/table_requests.h"
#include "manager/value_limits.h"

namespace brimhaven::manager {

static_assert(kMaxValueSize == aws::dynamodb::kMaxItemSize / 4 * 3 - envelope::kSealOverhead);

Error ManagerImpl::checkItemSizes(const Secret& secret) const {
  Secret sized = secret;
  if (sized.ciphertext_.empty() && !sized.Plaintext.empty()) {
    sized.ciphertext_.assign(sized.Plaintext.size() + envelope::kSealOverhead, 0);
  }
  Wipe(sized.Plaintext);
  sized.Plaintext.clear();

  const RequestTarget target = RequestTarget::From(config_);
  const std::size_t mainSize = aws::dynamodb::ItemSize(inputForPut(target, sized).Item);
  const std::size_t auditSize = aws::dynamodb::ItemSize(
      inputForAuditPut(target, secretToDynamodbSecretAudit(target, sized)).Item);
  const bool auditLarger = auditSize > mainSize;
  const std::size_t size = auditLarger ? auditSize : mainSize;
  if (size <= aws::dynamodb::kMaxItemSize) return Error();
  return InputValidationError(
      Sprintf("secret %s is too large to store: its %s item would take %d bytes, more than the %d "
              "bytes an item can hold",
              secret.Name, auditLarger ? "audit" : "main", size, aws::dynamodb::kMaxItemSize));
}

}  // namespace brimhaven::manager
