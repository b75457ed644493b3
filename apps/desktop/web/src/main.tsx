import { createRoot } from "react-dom/client";
import { App } from "./App";
import "./styles/app.css";

const rootElement = document.getElementById("root");
if (rootElement === null) throw new Error("the entry page has no #root element");
createRoot(rootElement).render(<App />);
