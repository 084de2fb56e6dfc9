// Module evaluation order puts the mock shell in place before the interface makes its first call.
import "./install-mock";
import "../main";
