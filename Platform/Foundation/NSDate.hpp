// Wall-clock moments. Any thread.
#pragma once

using NSTimeInterval = double;

class NSDate {
public:
    // Now, on the machine's wall clock.
    static NSDate date();
    static NSDate dateWithTimeIntervalSince1970(NSTimeInterval seconds) { return NSDate(seconds); }

    NSTimeInterval timeIntervalSince1970() const { return since1970_; }
    // Seconds from `other` to this date (negative when this one is earlier).
    NSTimeInterval timeIntervalSinceDate(const NSDate& other) const { return since1970_ - other.since1970_; }
    NSTimeInterval timeIntervalSinceNow() const { return since1970_ - date().since1970_; }

private:
    explicit NSDate(NSTimeInterval since1970) : since1970_(since1970) {}
    NSTimeInterval since1970_;
};
