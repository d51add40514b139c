"""The exceptions raised by veltrane besides ValueError (bad array shapes and dtypes)."""


class SolveError(RuntimeError):
    """The solver refused the problem or found no solution.

    ``status`` names the reason in a few words; ``pose`` is the rejected Pose where the
    solver got as far as one (an inconsistent fit, for instance), otherwise None.
    """

    def __init__(self, message, status, pose=None):
        super().__init__(message, status, pose)
        self.status = status
        self.pose = pose

    def __str__(self):
        return self.args[0]


class LibraryError(RuntimeError):
    """A violated precondition inside the library; the message is the library's own text."""
