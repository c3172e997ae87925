#pragma once
// The runtime's stream classes: an abstract byte stream with a position, a
// growable memory stream and a file stream.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

QV_DECLARE_EXCEPTION(EStreamError, Exception);
QV_DECLARE_EXCEPTION(EReadError, EStreamError);
QV_DECLARE_EXCEPTION(EWriteError, EStreamError);
QV_DECLARE_EXCEPTION(EFOpenError, EStreamError);
QV_DECLARE_EXCEPTION(EFCreateError, EStreamError);

class TStream : public TObjectEx {
  QV_OBJECT(TStream, EStreamError)

public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Up to aCount bytes; returns how many were read or written.
  virtual int64_t Read(void* aBuffer, int64_t aCount) = 0;
  virtual int64_t Write(const void* aBuffer, int64_t aCount) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t aOffset, TSeekOrigin aOrigin) = 0;
  // By seeking to the end and back; streams that know better override it.
  virtual int64_t GetSize();
  // Does nothing unless the stream can change its size.
  virtual void SetSize(int64_t aNewSize);

  int64_t Size() { return GetSize(); }
  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t aPosition) { Seek(aPosition, soBeginning); }

  // All or nothing: "Stream read error" / "Stream write error" otherwise.
  void ReadBuffer(void* aBuffer, int64_t aCount);
  void WriteBuffer(const void* aBuffer, int64_t aCount);
  // Copies aCount bytes from the source's position; 0 copies the whole
  // source from its start. Returns the count copied.
  int64_t CopyFrom(TStream& aSource, int64_t aCount);
};

class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;

  int64_t Read(void* aBuffer, int64_t aCount) override;
  int64_t Write(const void* aBuffer, int64_t aCount) override;
  // The position may be set past the end; a write there fills the gap with zeros.
  int64_t Seek(int64_t aOffset, TSeekOrigin aOrigin) override;
  int64_t GetSize() override { return static_cast<int64_t>(fData.size()); }
  void SetSize(int64_t aNewSize) override;

  uint8_t* Memory() { return fData.data(); }
  const uint8_t* Memory() const { return fData.data(); }
  void Clear();

  void LoadFromStream(TStream& aStream);
  void SaveToStream(TStream& aStream);
  void LoadFromFile(const std::string& aFileName);
  void SaveToFile(const std::string& aFileName);

private:
  std::vector<uint8_t> fData;
  int64_t fPosition = 0;
};

// Open modes. Share modes are accepted and have no effect on Linux.
inline constexpr uint16_t fmCreate = 0xFF00;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

class TFileStream : public TStream {
public:
  // fmCreate makes or truncates the file (read and write); otherwise the
  // file must exist. Fails with EFCreateError / EFOpenError.
  TFileStream(const std::string& aFileName, uint16_t aMode);
  ~TFileStream() override;

  int64_t Read(void* aBuffer, int64_t aCount) override;
  int64_t Write(const void* aBuffer, int64_t aCount) override;
  int64_t Seek(int64_t aOffset, TSeekOrigin aOrigin) override;
  void SetSize(int64_t aNewSize) override;

  const std::string& FileName() const { return fFileName; }
  int Handle() const { return fHandle; }

private:
  std::string fFileName;
  int fHandle = -1;
};

} // namespace qv
