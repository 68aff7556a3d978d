// The diff page's first work: a script of its own at the top of the page (tooling/earlyScript.ts),
// and the first import of the page's entry as well, so it runs once either way. Asks for the
// working-tree diff, then the file list, while the page's other scripts and texts still load
// (in a window made ahead of time, as soon as the page has its address).
import { askFirst } from "../app/firstContent";
import { whenAddressed } from "../app/pageAddress";
import { gitApi } from "../lib/api/git";
import { isDesktopShell } from "../lib/bridge";

whenAddressed(() => {
  const query = new URLSearchParams(window.location.search);
  const repo = query.get("repo") ?? "";
  const file = query.get("file") ?? "";
  if (repo && file && !query.get("commit") && isDesktopShell()) {
    // The file list runs about twice as many git commands as the diff: asked for once the diff is
    // in, it does not slow the page's content down.
    const diff = gitApi.getDiff(repo, file);
    askFirst("diff", `${repo}\n${file}`, () => diff);
    const settled = diff.then(
      () => {},
      () => {},
    );
    askFirst("status", repo, () => settled.then(() => gitApi.getStatus(repo)));
  }
});
