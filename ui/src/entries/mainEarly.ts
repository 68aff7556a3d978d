// The main page's first work: a script of its own at the top of the page (tooling/earlyScript.ts),
// and the first import of the page's entry as well, so it runs once either way. Asks for the
// stored settings while the page's other scripts and its interface texts still load.
import { askForFirstSettings } from "../app/firstSettings";

askForFirstSettings(window.location.pathname);
