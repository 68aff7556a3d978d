// The two bytes tested are the word's first '_' (else its first byte) and its last byte, a pair
// that is rare in ordinary text. The wide loop runs where the processor has AVX2, the 16-byte
// loop elsewhere on x86-64; other processors use memmem.
#include "agent_tracker/word_scan.hpp"

#include <string.h>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessary::agent_tracker {
namespace {

using Word = WordScan::Word;

bool confirm(const char* text, std::size_t start, const Word& word) {
  return ::memcmp(text + start, word.text.data(), word.text.size()) == 0;
}

// Checks every candidate start in `mask` (bit k: start `at` + k).
bool confirm_mask(const char* text, std::size_t at, unsigned mask, const Word& word) {
  while (mask != 0) {
    if (confirm(text, at + static_cast<std::size_t>(__builtin_ctz(mask)), word)) return true;
    mask &= mask - 1;
  }
  return false;
}

bool found_by_memmem(std::string_view text, const std::vector<Word>& words) {
  for (const auto& word : words) {
    if (::memmem(text.data(), text.size(), word.text.data(), word.text.size()) != nullptr) return true;
  }
  return false;
}

#if defined(__x86_64__)
// Both loops stop where a load could pass the end of the text and report how far they got.
__attribute__((target("avx2"))) bool found_wide(std::string_view text, const std::vector<Word>& words,
                                                std::size_t longest, std::size_t& done) {
  const char* p = text.data();
  std::size_t i = 0;
  for (; i + 32 + longest <= text.size(); i += 32) {
    for (const auto& word : words) {
      const __m256i a = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + word.first)),
                                          _mm256_set1_epi8(word.text[word.first]));
      const __m256i b = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + word.second)),
                                          _mm256_set1_epi8(word.text[word.second]));
      const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(a, b)));
      if (mask != 0 && confirm_mask(p, i, mask, word)) return true;
    }
  }
  done = i;
  return false;
}

bool found_narrow(std::string_view text, const std::vector<Word>& words, std::size_t longest, std::size_t& done) {
  const char* p = text.data();
  std::size_t i = 0;
  for (; i + 16 + longest <= text.size(); i += 16) {
    for (const auto& word : words) {
      const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + word.first)),
                                       _mm_set1_epi8(word.text[word.first]));
      const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + word.second)),
                                       _mm_set1_epi8(word.text[word.second]));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(a, b)));
      if (mask != 0 && confirm_mask(p, i, mask, word)) return true;
    }
  }
  done = i;
  return false;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

WordScan::WordScan(std::initializer_list<std::string_view> words) {
  for (auto text : words) {
    if (text.empty()) continue;
    const auto underscore = text.find('_');
    words_.push_back({text, underscore == std::string_view::npos ? 0 : underscore, text.size() - 1});
    longest_ = std::max(longest_, text.size());
  }
}

bool WordScan::found_in(std::string_view text) const {
#if defined(__x86_64__)
  std::size_t done = 0;
  const bool found = kHasAvx2 ? found_wide(text, words_, longest_, done) : found_narrow(text, words_, longest_, done);
  if (found) return true;
  // The rest is shorter than one block and a word: every start from `done` on is still open.
  return found_by_memmem(text.substr(done), words_);
#else
  return found_by_memmem(text, words_);
#endif
}

}  // namespace tessary::agent_tracker
