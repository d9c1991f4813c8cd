// Health checks: every table can be scanned and the main table queried; the configured KMS key
// makes a data key and decrypts it again.
#include <ctime>

#include <openssl/crypto.h>

#include "core/format.h"
#include "manager/manager_impl.h"
#include "manager/status_check.h"
#include "manager/table_requests.h"

namespace brimhaven::manager {

aws::kms::GenerateDataKeyInput ManagerImpl::inputForStatusGenerateDataKey(
    const aws::kms::EncryptionContextType& context) const {
  aws::kms::GenerateDataKeyInput input;
  input.KeyId = config_.KeyID;
  input.KeySpec = "AES_256";
  input.EncryptionContext = context;
  return input;
}

Error ManagerImpl::CheckTable() {
  // Its messages name the table already: the client that names missing tables is not needed.
  auto db = clientLoader_->DynamoDB(config_.PrimaryRegion());
  if (!db.ok()) return db.error();
  for (const std::string& table : {TableName(), NamespaceTableName(), AuditTableName()}) {
    if (auto scanned = (*db)->Scan(inputForStatusScan(table), closer_); !scanned.ok()) {
      return Wrapf(scanned.error(), "Can't scan table %s: %s", table, scanned.error());
    }
  }

  if (auto queried = (*db)->Query(inputForStatusQuery(RequestTarget::From(config_)), closer_);
      !queried.ok()) {
    return Wrapf(queried.error(), "Can't query table %s: %s", TableName(), queried.error());
  }
  return Error();
}

std::string StatusCheckTimestamp(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  // RFC 1123 with a numeric zone: Tue, 05 Mar 2019 14:07:09 +0100. The names are English
  // whatever the locale, as the format requires.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Room for a sign, four digits and the terminator, as in "+0100".
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &local);
  // The tm fields index the name tables directly, with Sunday and January at 0, and years count
  // from 1900: tm_wday 2, tm_mon 2 and tm_year 119 give "Tue", "Mar" and 2019.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %s", kDays[local.tm_wday],
                local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour,
                local.tm_min, local.tm_sec, zone);
  return text;
}

Error ManagerImpl::CheckKMS() {
  auto client = kms();
  if (!client.ok()) return client.error();
  const aws::kms::EncryptionContextType context = {
      {"operation", "status_check"},
      {"timestamp", StatusCheckTimestamp(std::time(nullptr))},
  };
  auto generated = (*client)->GenerateDataKey(inputForStatusGenerateDataKey(context), closer_);
  if (!generated.ok()) return generated.error();

  aws::kms::DecryptInput decrypt;
  decrypt.CiphertextBlob = generated->CiphertextBlob;
  decrypt.EncryptionContext = context;
  auto decrypted = (*client)->Decrypt(decrypt, closer_);
  if (!decrypted.ok()) return decrypted.error();

  const SecureBytes& expected = generated->Plaintext;
  const SecureBytes& got = decrypted->Plaintext;
  if (expected.size() != got.size() ||
      CRYPTO_memcmp(expected.data(), got.data(), expected.size()) != 0) {
    return Error::New("kms.Decrypt output not equal to kms.GenerateDataKey output");
  }
  return Error();
}

}  // namespace brimhaven::manager
