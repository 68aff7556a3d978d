// The main page's first work, imported by its entry before any other of its modules: asks for the
// stored settings while the remaining modules and the interface texts load.
import { askForFirstSettings } from "../app/firstSettings";

askForFirstSettings(window.location.pathname);
