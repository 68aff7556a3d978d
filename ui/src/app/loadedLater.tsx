// A component whose code loads apart from the page's, drawn at once when its code is already here.
//
// `lazy` alone suspends on a component's first render even when its module has long been loaded
// (the module is asked for at that render), and React then holds the content back until 300 ms
// after its fallback was shown: a page whose code was loaded ahead of time still took a third of a
// second to appear. Here, once `load` has answered, the component is rendered directly.
import { lazy, useState, type ComponentType } from "react";

export interface LoadedLater<P extends object> {
  /** Renders the component: directly once its code is here, through `lazy` (suspending) before. */
  Component: ComponentType<P>;
  /** Loads the code now; answers the component. A failed load is tried again by the next call. */
  load: () => Promise<ComponentType<P>>;
}

export function loadedLater<P extends object>(
  importer: () => Promise<ComponentType<P>>,
): LoadedLater<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  const load = () => {
    loading ??= importer().then(
      (component) => (loaded = component),
      (error: unknown) => {
        loading = null;
        throw error;
      },
    );
    return loading;
  };
  const Suspending = lazy(() => load().then((component) => ({ default: component })));
  function Component(props: P) {
    // Chosen once per mount, so that a mounted component never changes type (and state) when the
    // code arrives meanwhile.
    const [Direct] = useState(() => loaded);
    return Direct !== null ? <Direct {...props} /> : <Suspending {...props} />;
  }
  return { Component, load };
}
