#include "comm/win32/win32_serial_port.h"

#include <algorithm>
#include <memory>

#include "comm/com_port_name.h"
#include "comm/timing.h"
#include "comm/win32/wide_text.h"
#include "comm/win32/win32_error.h"

namespace quorvan {
namespace {

constexpr uint8_t kXonChar = 0x11;
constexpr uint8_t kXoffChar = 0x13;
constexpr WORD kXonXoffLimit = 100;

bool ValidLine(const LineSettings& s) {
  return s.speed > 0 && s.data_bits >= 5 && s.data_bits <= 8 && s.parity <= 4 && s.stop_bits <= 2;
}

// Raw transfer with the requested character format, no flow control of any
// kind, DTR and RTS on while the port is open.
void SetLine(DCB& dcb, const LineSettings& s) {
  dcb.BaudRate = s.speed;
  dcb.ByteSize = s.data_bits;
  dcb.Parity = s.parity;
  dcb.StopBits = s.stop_bits;
  dcb.fBinary = TRUE;
  dcb.fParity = TRUE;  // with no parity bit there is nothing to check
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.XonChar = static_cast<char>(kXonChar);
  dcb.XoffChar = static_cast<char>(kXoffChar);
  dcb.XonLim = kXonXoffLimit;
  dcb.XoffLim = kXonXoffLimit;
  // After a line error a port with this flag fails every read and write
  // until the error is cleared; a failed read here means a lost device, so
  // line errors must not look like one. Bytes arrive as they are.
  dcb.fAbortOnError = FALSE;
}

DWORD Milliseconds(std::chrono::microseconds bound) {
  const auto ms = (bound.count() + 999) / 1000;
  return static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
}

// Line time of `bytes` at `speed`, 10 bits a character, in whole ms.
DWORD LineTimeMs(size_t bytes, uint32_t speed) {
  if (speed == 0) return 0;
  const unsigned long long ms = (static_cast<unsigned long long>(bytes) * 10 * 1000 + speed - 1) / speed;
  return static_cast<DWORD>(std::min<unsigned long long>(ms, INFINITE - 1));
}

bool IsTimeoutCode(DWORD code) { return code == ERROR_TIMEOUT || code == ERROR_SEM_TIMEOUT; }

HANDLE NewEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

}  // namespace

Error OpenFailure(uint32_t code, const std::string& device, std::string context) {
  if (code == ERROR_ACCESS_DENIED && !ComPortNumber(device)) {
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(device).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return ErrorFromWin32(ERROR_DIRECTORY, std::move(context), OsOperation::kOpening);
    }
  }
  return ErrorFromWin32(code, std::move(context), OsOperation::kOpening);
}

Win32SerialPort::Win32SerialPort()
    : handle_(INVALID_HANDLE_VALUE), wake_event_(NewEvent()), close_event_(NewEvent()) {
  ready_io_.hEvent = NewEvent();
  read_io_.hEvent = NewEvent();
  write_io_.hEvent = NewEvent();
}

Win32SerialPort::~Win32SerialPort() {
  Close();
  for (HANDLE event : {wake_event_, close_event_, ready_io_.hEvent, read_io_.hEvent, write_io_.hEvent}) {
    if (event) CloseHandle(event);
  }
}

Error Win32SerialPort::Open(const std::string& path, const LineSettings& settings) {
  const std::string context = "open " + path;
  if (!wake_event_ || !close_event_ || !ready_io_.hEvent || !read_io_.hEvent || !write_io_.hEvent) {
    return ErrorFromWin32(ERROR_NOT_ENOUGH_MEMORY, context, OsOperation::kOpening);
  }
  Close();

  const std::optional<uint8_t> number = ComPortNumber(path);
  const std::string device = number ? ComDeviceName(*number) : path;
  HANDLE port = CreateFileW(WideFromUtf8(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) return OpenFailure(GetLastError(), device, context);

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port, &dcb)) {
    // Whatever has no line settings is not a serial port.
    const DWORD code = GetLastError();
    CloseHandle(port);
    Error error = ErrorFromWin32(code, context, OsOperation::kOpening);
    if (error.code == ErrorCode::Io) error.code = ErrorCode::NotSerial;
    return error;
  }
  const DCB found = dcb;
  COMMTIMEOUTS found_timeouts{};
  const bool have_timeouts = GetCommTimeouts(port, &found_timeouts) != FALSE;

  if (!ValidLine(settings)) {
    CloseHandle(port);
    Error error = ErrorFromWin32(ERROR_INVALID_PARAMETER, "set line settings of " + path, OsOperation::kOpening);
    error.hint = "no such line format: " + std::to_string(settings.speed) + " bit/s, " +
                 std::to_string(settings.data_bits) + " data bits";
    return error;
  }
  // As the original: the results of these are not looked at. A port that
  // refuses its queue sizes or timeouts still works; the waits here have
  // bounds of their own.
  SetupComm(port, kQueueBytes, kQueueBytes);
  PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(kReadTotalTimeoutMs.count());
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(kWriteTotalTimeoutMs.count());
  SetCommTimeouts(port, &timeouts);

  SetLine(dcb, settings);
  if (!SetCommState(port, &dcb)) {
    const DWORD code = GetLastError();
    if (have_timeouts) SetCommTimeouts(port, &found_timeouts);
    CloseHandle(port);
    return ErrorFromWin32(code, "set line settings of " + path, OsOperation::kOpening);
  }
  // A pseudo-terminal under wine has no modem lines; that is no reason to
  // refuse it.
  EscapeCommFunction(port, SETDTR);
  EscapeCommFunction(port, SETRTS);

  std::lock_guard lock(handle_.mutex());
  ResetEvent(wake_event_);
  ResetEvent(close_event_);
  handle_.SetLocked(port, path);
  speed_ = settings.speed;
  found_dcb_ = found;
  have_found_dcb_ = true;
  found_timeouts_ = found_timeouts;
  have_found_timeouts_ = have_timeouts;
  dtr_dropped_ = false;
  read_state_ = ReadState::kIdle;
  return Ok();
}

void Win32SerialPort::Close() {
  handle_.Close(
      [&](HANDLE port) {
        SetEvent(close_event_);
        CancelIoEx(port, nullptr);
      },
      [&](HANDLE port) {
        // The readiness read may still be in flight: it must be over before
        // its record is used again.
        if (read_state_ == ReadState::kPending) {
          CancelIoEx(port, &ready_io_);
          WaitForSingleObject(ready_io_.hEvent, static_cast<DWORD>(kCancelBoundMs.count()));
          DWORD ignored = 0;
          GetOverlappedResult(port, &ready_io_, &ignored, FALSE);
        }
        read_state_ = ReadState::kIdle;

        // What the port was set to before we came, except a DTR line we dropped.
        if (have_found_dcb_) {
          DCB restore = found_dcb_;
          if (dtr_dropped_) restore.fDtrControl = DTR_CONTROL_DISABLE;
          SetCommState(port, &restore);
        }
        if (have_found_timeouts_) SetCommTimeouts(port, &found_timeouts_);
        CloseHandle(port);
        have_found_dcb_ = false;
        have_found_timeouts_ = false;
      });
}

bool Win32SerialPort::IsOpen() const { return handle_.IsOpen(); }

Error Win32SerialPort::AwaitIo(HANDLE port, OVERLAPPED& io, DWORD bound_ms, const std::string& context,
                               DWORD* done) {
  *done = 0;
  HANDLE events[2] = {io.hEvent, close_event_};
  const DWORD woke = WaitForMultipleObjects(2, events, FALSE, bound_ms);
  if (woke != WAIT_OBJECT_0) CancelIoEx(port, &io);
  if (woke != WAIT_OBJECT_0 && WaitForSingleObject(io.hEvent, static_cast<DWORD>(kCancelBoundMs.count())) != WAIT_OBJECT_0) {
    return ErrorFromWin32(ERROR_OPERATION_ABORTED, context + " (the driver did not end it)", OsOperation::kInUse);
  }
  if (GetOverlappedResult(port, &io, done, FALSE)) return Ok();
  const DWORD code = GetLastError();
  if (woke == WAIT_OBJECT_0 + 1) return MakeError(ErrorCode::Io, context + " (port closed)");
  if (woke == WAIT_TIMEOUT && code == ERROR_OPERATION_ABORTED) return Ok();  // cancelled by us: *done counts
  return ErrorFromWin32(code, context, OsOperation::kInUse);
}

Error Win32SerialPort::WriteAll(std::span<const uint8_t> bytes) {
  Use use(handle_);
  if (!use.open()) return MakeError(ErrorCode::Io, "write (port closed)");
  const std::string context = "write " + use.name();
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, MAXDWORD));
    if (!WriteFile(use.handle(), bytes.data() + done, chunk, nullptr, &write_io_)) {
      const DWORD code = GetLastError();
      if (code != ERROR_IO_PENDING) return ErrorFromWin32(code, context, OsOperation::kInUse);
    }
    // The bytes take their line time to leave; beyond that, the stall bound.
    const DWORD bound = static_cast<DWORD>(kWriteStallBoundMs.count()) + LineTimeMs(chunk, speed_);
    DWORD written = 0;
    Error error = AwaitIo(use.handle(), write_io_, bound, context, &written);
    if (error && !(IsTimeoutCode(static_cast<DWORD>(error.os_code)) && written > 0)) {
      return error;
    }
    if (written == 0) return MakeError(ErrorCode::Timeout, context);
    done += written;
  }
  return Ok();
}

Error Win32SerialPort::StartReadLocked(HANDLE port, const std::string& name, bool* completed_empty) {
  *completed_empty = false;
  if (ReadFile(port, &held_byte_, 1, nullptr, &ready_io_)) {
    DWORD got = 0;
    GetOverlappedResult(port, &ready_io_, &got, FALSE);
    read_state_ = got == 1 ? ReadState::kHolding : ReadState::kIdle;
    *completed_empty = got == 0;
    return Ok();
  }
  const DWORD code = GetLastError();
  if (code == ERROR_IO_PENDING) {
    read_state_ = ReadState::kPending;
    return Ok();
  }
  read_state_ = ReadState::kIdle;
  if (IsTimeoutCode(code)) {
    *completed_empty = true;
    return Ok();
  }
  return ErrorFromWin32(code, "read " + name, OsOperation::kInUse);
}

Error Win32SerialPort::FinishReadLocked(HANDLE port, const std::string& name) {
  if (read_state_ != ReadState::kPending) return Ok();
  DWORD got = 0;
  if (GetOverlappedResult(port, &ready_io_, &got, FALSE)) {
    read_state_ = got == 1 ? ReadState::kHolding : ReadState::kIdle;
    return Ok();
  }
  const DWORD code = GetLastError();
  if (code == ERROR_IO_INCOMPLETE) return Ok();  // still in flight: nothing has arrived
  read_state_ = ReadState::kIdle;
  // The port's read timeout passed with nothing (wine reports it as an
  // error, Windows as an empty read): simply read again.
  if (IsTimeoutCode(code)) return Ok();
  if (code == ERROR_OPERATION_ABORTED && handle_.ClosingLocked()) return Ok();
  return ErrorFromWin32(code, "read " + name, OsOperation::kInUse);
}

Error Win32SerialPort::ReadAvailable(std::span<uint8_t> buffer, size_t* taken) {
  *taken = 0;
  if (buffer.empty()) return Ok();
  Use use(handle_);
  // Closed under us: nothing has arrived, and the closer knows why.
  if (!use.open()) return Ok();

  size_t got = 0;
  {
    std::lock_guard lock(handle_.mutex());
    if (Error error = FinishReadLocked(use.handle(), use.name())) return error;
    // While the readiness read is in flight, a byte that arrives goes to it
    // first; nothing can be queued ahead of it.
    if (read_state_ == ReadState::kPending) return Ok();
    if (read_state_ == ReadState::kHolding) {
      buffer[got++] = held_byte_;
      read_state_ = ReadState::kIdle;
    }
  }

  DWORD line_errors = 0;
  COMSTAT status{};
  if (!ClearCommError(use.handle(), &line_errors, &status)) {
    // The held byte is not lost for it; the failure shows again next time.
    *taken = got;
    if (got > 0) return Ok();
    return ErrorFromWin32(GetLastError(), "read " + use.name(), OsOperation::kInUse);
  }
  const DWORD wanted = static_cast<DWORD>(std::min<size_t>(buffer.size() - got, status.cbInQue));
  if (wanted > 0) {
    const std::string context = "read " + use.name();
    DWORD read = 0;
    Error error;
    if (ReadFile(use.handle(), buffer.data() + got, wanted, nullptr, &read_io_) ||
        GetLastError() == ERROR_IO_PENDING) {
      error = AwaitIo(use.handle(), read_io_, static_cast<DWORD>(kQueuedReadBoundMs.count()), context, &read);
    } else {
      error = ErrorFromWin32(GetLastError(), context, OsOperation::kInUse);
    }
    got += read;
    // Bytes taken count whatever ended the read; a failure without any shows
    // now, unless the port was closed under us.
    if (error && got == 0 && !IsTimeoutCode(static_cast<DWORD>(error.os_code)) && !handle_.Closing()) return error;
  }
  *taken = got;
  return Ok();
}

Error Win32SerialPort::CancelReadLocked(HANDLE port, const std::string& name) {
  if (read_state_ != ReadState::kPending) return Ok();
  CancelIoEx(port, &ready_io_);
  WaitForSingleObject(ready_io_.hEvent, static_cast<DWORD>(kCancelBoundMs.count()));
  DWORD got = 0;
  if (GetOverlappedResult(port, &ready_io_, &got, FALSE)) {
    // It completed before the cancel reached it.
    read_state_ = got == 1 ? ReadState::kHolding : ReadState::kIdle;
    return Ok();
  }
  const DWORD code = GetLastError();
  // Still in flight after the bound: a broken driver; Close() deals with it.
  if (code == ERROR_IO_INCOMPLETE) return Ok();
  read_state_ = ReadState::kIdle;
  if (code == ERROR_OPERATION_ABORTED || IsTimeoutCode(code)) return Ok();
  return ErrorFromWin32(code, "read " + name, OsOperation::kInUse);
}

Error Win32SerialPort::WaitReadable(std::chrono::microseconds bound) {
  Use use(handle_);
  if (!use.open()) return Ok();
  const bool forever = bound.count() < 0;
  const auto deadline = std::chrono::steady_clock::now() + (forever ? std::chrono::microseconds(0) : bound);
  const std::string context = "wait " + use.name();

  for (;;) {
    bool completed_empty = false;
    {
      std::lock_guard lock(handle_.mutex());
      if (Error error = FinishReadLocked(use.handle(), use.name())) return error;
      if (read_state_ == ReadState::kHolding) return Ok();
      if (read_state_ == ReadState::kIdle) {
        DWORD line_errors = 0;
        COMSTAT status{};
        if (!ClearCommError(use.handle(), &line_errors, &status)) {
          return ErrorFromWin32(GetLastError(), context, OsOperation::kInUse);
        }
        if (status.cbInQue > 0) return Ok();
        if (Error error = StartReadLocked(use.handle(), use.name(), &completed_empty)) return error;
        if (read_state_ == ReadState::kHolding) return Ok();
      }
    }

    DWORD wait_ms = INFINITE;
    if (!forever) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = left.count() > 0 ? Milliseconds(left) : 0;
    }
    enum { kClosed = WAIT_OBJECT_0, kRead, kWoken };
    DWORD woke;
    if (completed_empty) {
      HANDLE quiet[2] = {close_event_, wake_event_};
      const DWORD pause_ms = static_cast<DWORD>(kEmptyReadPauseMs.count());
      woke = WaitForMultipleObjects(2, quiet, FALSE, std::min(wait_ms, pause_ms));
      if (woke == WAIT_OBJECT_0 + 1) woke = kWoken;
      if (woke == WAIT_TIMEOUT && wait_ms > pause_ms) continue;
    } else {
      // Closing first, then data, then a wake.
      HANDLE events[3] = {close_event_, ready_io_.hEvent, wake_event_};
      woke = WaitForMultipleObjects(3, events, FALSE, wait_ms);
    }
    if (woke == WAIT_FAILED) return ErrorFromWin32(GetLastError(), context, OsOperation::kInUse);
    // The readiness read ended: with a byte (held), with nothing at the
    // port's read timeout (started again), or because the port went away.
    if (woke == kRead) continue;

    // The wait ends here. The read must not outlive it: Windows cancels a
    // thread's I/O when the thread ends, and the next reader may well be
    // another thread (the monitor hands the port to the update job).
    Error error;
    {
      std::lock_guard lock(handle_.mutex());
      error = CancelReadLocked(use.handle(), use.name());
    }
    // A wake is used up by the wait it ended, whatever else ended it too.
    if (WaitForSingleObject(wake_event_, 0) == WAIT_OBJECT_0) ResetEvent(wake_event_);
    if (woke == kClosed) return Ok();  // the closer knows why
    if (error) return error;
    if (woke == kWoken) return Ok();
    std::lock_guard lock(handle_.mutex());
    if (read_state_ == ReadState::kHolding) return Ok();
    return MakeError(ErrorCode::Timeout, context);
  }
}

void Win32SerialPort::Wake() {
  if (wake_event_) SetEvent(wake_event_);
}

void Win32SerialPort::DropDtr() {
  Use use(handle_);
  if (!use.open()) return;
  EscapeCommFunction(use.handle(), CLRDTR);
  std::lock_guard lock(handle_.mutex());
  dtr_dropped_ = true;
}

bool Win32SerialPort::Drain(std::chrono::milliseconds bound) {
  Use use(handle_);
  if (!use.open()) return true;
  // FlushFileBuffers has no bound; ask how much is still queued instead. The
  // output queue of a healthy port empties at line speed, so the polls are few.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    DWORD line_errors = 0;
    COMSTAT status{};
    if (!ClearCommError(use.handle(), &line_errors, &status)) return false;
    if (status.cbOutQue == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    WaitForSingleObject(close_event_, static_cast<DWORD>(kDrainLookMs.count()));
  }
}

void Win32SerialPort::PurgeInput() {
  Use use(handle_);
  if (!use.open()) return;
  std::lock_guard lock(handle_.mutex());
  PurgeComm(use.handle(), PURGE_RXCLEAR);
  if (read_state_ == ReadState::kHolding) read_state_ = ReadState::kIdle;
}

void Win32SerialPort::Purge() {
  Use use(handle_);
  if (!use.open()) return;
  std::lock_guard lock(handle_.mutex());
  // The readiness read holds no byte while in flight, so it is left running
  // rather than aborted (PURGE_RXABORT): aborting it would only make the
  // reader start it again.
  PurgeComm(use.handle(), PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  if (read_state_ == ReadState::kHolding) read_state_ = ReadState::kIdle;
}

std::unique_ptr<SerialPort> MakeSystemSerialPort() { return std::make_unique<Win32SerialPort>(); }

}  // namespace quorvan
