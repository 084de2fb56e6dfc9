// Module evaluation order puts the mock shell in place before the start page makes its first call.
import "./install-mock";
import "../boot";
