// Verification of a dual OTP image read back from a module, and the small
// byte-level accessors of the exported interface.

#include <cstring>

#include "log/orvo_log.h"
#include "orvo/otp.h"
#include "otp/otp_bytes.h"
#include "orvo/otp_layout.h"

namespace otp = orvo::otp;

// Returns 0 on a matching checksum and -1 otherwise. The distance count is tested first, so an
// out-of-range count is logged as such and the checksum is not computed.
int DoCheckSum(char* pBuffer, int iLength) {
  if (pBuffer == nullptr || iLength < 1) return -1;
  // Read as unsigned bytes: where char is signed, a stored 0xC8 would become -56 and, widened to
  // unsigned, never equal 200.
  const auto* image = reinterpret_cast<const uint8_t*>(pBuffer);
  const unsigned distance_num = image[otp::kDualDistanceNum];
  if (distance_num > otp::kDualMaxDistanceNum) {
    ORVO_LOGE("DoCheckSum", "DoCheckSum: No such chart DistanceNum %d,OTP BUFFER ERROR! !\n",
              static_cast<int>(distance_num));
    return -1;
  }
  // The verified range is the whole image, whatever the length says.
  const unsigned computed = otp::checksum(image, otp::kDualChecksum);
  const unsigned stored = image[otp::kDualChecksum];
  if (computed == stored) return 0;
  ORVO_LOGE("DoCheckSum",
            "DoCheckSum: Parse OTP Error,Zul Total checksum [%d] != checksum in register[%d]! !\n",
            static_cast<int>(computed), static_cast<int>(stored));
  return -1;
}

int Orvo_Calib_ParseOTPHeader(char* pBuffer, unsigned char* pVersion, unsigned char* pDistanceNum) {
  *pVersion = static_cast<unsigned char>(pBuffer[otp::kDualVersion]);
  *pDistanceNum = static_cast<unsigned char>(pBuffer[otp::kDualDistanceNum]);
  return 0;
}

void readOtpValue(char* pDst, char* pSrc, int iLength) {
  // Zero and negative lengths copy nothing; without this test, -1 would turn into the largest
  // size_t.
  if (iLength < 1) return;
  std::memcpy(pDst, pSrc, static_cast<size_t>(iLength));
}

void getOtpValue(char* pDst, const char* pSrc, int iLength) {
  if (iLength < 1) return;
  std::memcpy(pDst, pSrc, static_cast<size_t>(iLength));
}

// Takes the source first, unlike the two accessors above. As memcpy requires, the two ranges must
// not overlap.
void setOtpValue(const char* pSrc, char* pDst, int iLength) {
  if (iLength < 1) return;
  std::memcpy(pDst, pSrc, static_cast<size_t>(iLength));
}
