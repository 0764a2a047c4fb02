/*
 * Cuts the fed bytes at each LF so that the running SHA-256 can be read exactly at a line's end,
 * and where one call stops and the next starts changes no point.
 */
#include "record/HashChain.h"

#include <utility>

void HashChain::reset() {
    hash_.reset();
    lines_ = 0;
    bytes_ = 0;
    milestones_.clear();
}

void HashChain::add(QByteArrayView bytes) {
    qsizetype from = 0;
    while (from < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', from);
        if (lf < 0) {
            // An unfinished line is hashed now and counted as a line once a later call brings its
            // LF.
            hash_.addData(bytes.sliced(from));
            bytes_ += bytes.size() - from;
            return;
        }
        hash_.addData(bytes.sliced(from, lf + 1 - from));
        bytes_ += lf + 1 - from;
        ++lines_;
        // The hash goes on after its result is taken: result() leaves the running state alone.
        if (lines_ % Every == 0)
            milestones_.append(now());
        from = lf + 1;
    }
}

HashChain::Point HashChain::now() const {
    return {lines_, bytes_, hash_.result().toHex()};
}

QList<HashChain::Point> HashChain::takeMilestones() {
    // Empties the list, so each milestone is handed out once.
    return std::exchange(milestones_, {});
}

HashChain::Point HashChain::of(QByteArrayView content) {
    HashChain chain;
    chain.add(content);
    return chain.now();
}
