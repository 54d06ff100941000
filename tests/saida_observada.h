#pragma once
// An output stream another thread can wait on: a test that must act while the program is at a
// given step (a record held, an answer pending) waits for the line the program prints there,
// instead of guessing how long the program takes to get there.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace vk::teste {

class TSaidaObservada : public std::ostream {
 public:
  TSaidaObservada() : std::ostream(&buffer_) {}

  // Blocks until `trecho` has been written (true) or Encerrar() was called without it (false).
  // The limit only keeps a broken program from hanging the run; no test relies on it.
  bool Espera(const std::string& trecho, std::chrono::seconds limite = std::chrono::seconds(300)) {
    std::unique_lock g(buffer_.m);
    buffer_.cv.wait_for(g, limite, [&] { return buffer_.texto.find(trecho) != std::string::npos || buffer_.fim; });
    return buffer_.texto.find(trecho) != std::string::npos;
  }
  // The writer is done: waiters for what was not written give up now.
  void Encerrar() {
    std::lock_guard g(buffer_.m);
    buffer_.fim = true;
    buffer_.cv.notify_all();
  }
  std::string Texto() {
    std::lock_guard g(buffer_.m);
    return buffer_.texto;
  }

 private:
  struct TBuffer : std::streambuf {
    std::mutex m;
    std::condition_variable cv;
    std::string texto;
    bool fim = false;

    int_type overflow(int_type c) override {
      if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
      const char ch = traits_type::to_char_type(c);
      xsputn(&ch, 1);
      return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::lock_guard g(m);
      texto.append(s, static_cast<std::size_t>(n));
      cv.notify_all();
      return n;
    }
  };
  TBuffer buffer_;
};

}  // namespace vk::teste
