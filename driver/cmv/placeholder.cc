// Holds the CMV library until its codec is added.
