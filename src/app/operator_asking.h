// Whether a page is asking the operator about its run: one of the run's
// questions or notices is open, or its stop or end is being handled around
// them. While it holds, what the page and the instrument hold belongs to that
// run, so nothing from outside (a remote start) may take them over.
#pragma once

class TOperatorAsking {
public:
    bool Active() const { return depth_ > 0; }

    // Holds Active() for its scope; scopes nest.
    class Scope {
    public:
        explicit Scope(TOperatorAsking &asking) : asking_(asking) { ++asking_.depth_; }
        ~Scope() { --asking_.depth_; }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        TOperatorAsking &asking_;
    };

private:
    int depth_ = 0;
};
